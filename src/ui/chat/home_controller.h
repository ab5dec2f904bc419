#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <optional>

#include "harness/core/async.h"
#include "ui/chat/chat_list_models.h"
#include "services/chat/ai_provider.h"
#include "services/account/auth_provider.h"

namespace pavlune {

class StorageProvider;

// The state of the chat home and everything the user does there: the conversation lists, the open
// conversation, sending a message and following its streamed answer, and renaming, starring,
// sharing and deleting conversations. Failures reach the screen through `error`.
class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the wired home page")
    Q_PROPERTY(QAbstractItemModel* messages READ messageModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel* conversations READ conversationModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel* starredConversations READ starredModel CONSTANT)
    // Each property tells its own change, and only when its value changed: a streamed token changes
    // only the answer's row of `messages`, so the screen re-reads nothing else.
    Q_PROPERTY(QString activeConversationId READ activeConversationIdText NOTIFY activeConversationIdChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QVariantList streamingStatus READ streamingStatusVariant NOTIFY streamingStatusChanged)
    Q_PROPERTY(QVariantMap userProfile READ userProfile NOTIFY userProfileChanged)
    // The typing row shows while this is true.
    Q_PROPERTY(bool waitingForFirstToken READ waitingForFirstToken NOTIFY waitingForFirstTokenChanged)
public:
    static constexpr int kTitleUnits = 40;

    // A reply streams and nothing of its answer text has arrived yet.
    static bool awaitsFirstToken(bool streaming, const QList<Message>& messages);

    HomeController(AiProvider& ai, AuthProvider& auth, StorageProvider& storage, QObject* parent = nullptr);

    // Lists the newest conversations first when they are known before the rest, then all.
    QCoro::Task<> loadConversations();
    void selectConversation(const ConversationItem& item);
    QCoro::Task<> selectConversation(QString id);
    Q_INVOKABLE void newChat();
    QCoro::Task<> sendMessage(QString text, bool thinking = false, bool search = false);
    QCoro::Task<> deleteConversation(ConversationItem item);
    QCoro::Task<> shareConversation(ConversationItem item);
    QCoro::Task<> renameConversation(ConversationItem item, QString title);
    QCoro::Task<> starConversation(ConversationItem item);
    void dispose();

    // The same operations for QML, by conversation id; each runs on its own.
    Q_INVOKABLE void send(const QString& text, bool thinking = false, bool search = false);
    Q_INVOKABLE void reload();
    Q_INVOKABLE void open(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void share(const QString& id);
    Q_INVOKABLE void rename(const QString& id, const QString& title);
    Q_INVOKABLE void toggleStar(const QString& id);

    const QList<Message>& messages() const { return _messageModel.messages(); }
    const QList<ConversationItem>& conversations() const { return _all.items(); }
    const QList<ConversationItem>& starredConversations() const { return _starred.items(); }
    const std::optional<QString>& activeConversationId() const { return _activeId; }
    const std::optional<QString>& lastTurnConversationId() const { return _lastTurnId; }
    bool isStreaming() const { return _streaming; }
    bool waitingForFirstToken() const { return _waiting; }
    QList<SearchStatus> streamingStatus() const { return _statuses; }
    QVariantMap userProfile();
    // The item with this id from the full list, else from the starred list.
    std::optional<ConversationItem> itemById(const QString& id) const;

    QAbstractItemModel* messageModel() { return &_messageModel; }
    QAbstractItemModel* conversationModel() { return &_all; }
    QAbstractItemModel* starredModel() { return &_starred; }

signals:
    void activeConversationIdChanged();
    void isStreamingChanged();
    void streamingStatusChanged();
    void userProfileChanged();
    void waitingForFirstTokenChanged();
    void error(const QString& text);
    // A short notice that is no failure (the shared conversation is on the clipboard).
    void notice(const QString& text);

private:
    // Routes the stream's events to the placeholder message; made outside the sending coroutine.
    void _follow(ChatStream* stream, QString placeholderId);
    void _onEvent(const QString& placeholderId, const ChatEvent& event);
    bool _placeholderIsLast(const QString& placeholderId) const;
    Message _updated(const Message& last, std::optional<MessageStatus> status) const;
    void _update(const QString& placeholderId);
    void _finalize(const QString& placeholderId);
    void _finalizeWithError(const QString& placeholderId, const QString& text);
    QCoro::Task<> _saveFinished(QString conversationId, Message message);
    void _report(const QString& text, const QString& debugPrefix, const QString& failure);
    void _list(const QList<Conversation>& all, const QList<Conversation>& starred);
    void _setActiveId(std::optional<QString> id);
    void _setStreaming(bool streaming);
    void _clearStatuses();
    void _refreshWaiting();
    QString activeConversationIdText() const { return _activeId.value_or(QString()); }
    QVariantList streamingStatusVariant() const;

    AiProvider& _ai;
    AuthProvider& _auth;
    StorageProvider& _storage;
    MessageListModel _messageModel;
    ConversationListModel _all;
    ConversationListModel _starred;
    bool _listedAll = false;  // the full lists have been shown once
    std::optional<QString> _activeId;
    std::optional<QString> _lastTurnId;
    bool _streaming = false;
    bool _waiting = false;
    QString _answer;
    QString _thinking;
    QList<ToolCall> _toolCalls;
    QList<Citation> _citations;
    QList<SearchStatus> _statuses;
    std::optional<AuthUser> _profileUser;
    QVariantMap _profile;
    // Last: the sends and saves that run on after the page closed see it gone first.
    Lifeline _lifeline;
};

}  // namespace pavlune
