#pragma once

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>

#include "harness/core/async.h"
#include "services/chat/conversation_file_reader.h"
#include "services/chat/storage_provider.h"

namespace pavlune {

// The conversations of the chat home in "pavlune_conversations.json" in the documents folder,
// read once per process and rewritten whole after every change.
//
// The file is read off the loop: the newest conversations first (kFirstPage of them, and as many
// starred ones) (the first rows of the lists
// show before the rest is read), then every conversation at once on the thread pool. Memory holds
// what the lists show (each conversation's record and last message) and where each conversation's
// text lies in the file; its messages are read from there when it is opened or changed. A
// changed conversation's messages stay in memory until a rewrite has put them on disk.
//
// Rewrites run one at a time; a rewrite asked for while another writes waits for it and then
// writes the newest state, so no change is lost. A rewrite copies the text of every unchanged
// conversation from the file and encodes only what changed, off the loop. A file that another
// program changed in place meanwhile is never written over with texts from the wrong places: the
// rewrite fails and says so. (The file is kept open, so one that another program put in its place
// moves no text.) A file that cannot be read or decoded is moved aside (a sibling named
// ".unreadable-" and the time) before the first rewrite, never overwritten.
class PersistentStorageProvider : public StorageProvider {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "pavlune_conversations.json";

    // Over the file in the documents folder (the temporary folder when there is none).
    explicit PersistentStorageProvider(QObject* parent = nullptr);
    // Over the file `path` (tests, benchmarks).
    explicit PersistentStorageProvider(QString path, QObject* parent = nullptr);

    const QString& path() const { return _path; }

    // Starts reading the file now; its failure is told to the first operation.
    void preload();

    QCoro::Task<QList<Conversation>> loadStarredConversations() override;
    QCoro::Task<QList<Conversation>> loadConversations() override;
    QCoro::Task<ConversationPage> loadNewestConversations(int count) override;
    QCoro::Task<QList<Message>> loadMessages(QString conversationId) override;
    QCoro::Task<> saveMessage(QString conversationId, Message message) override;
    QCoro::Task<Conversation> saveConversation(Conversation conversation) override;
    QCoro::Task<> deleteConversation(QString conversationId) override;
    QCoro::Task<> renameConversation(QString conversationId, QString title) override;
    QCoro::Task<> starConversation(QString conversationId) override;
    QCoro::Task<> unstarConversation(QString conversationId) override;

signals:
    void firstPageRead();
    void loadFinished();
    void rewriteFinished();

private:
    struct Scanned;
    struct Decoded;
    struct SpanRead;
    struct Snapshot;
    struct Written;
    struct TurnEnd;
    struct OpenFile;
    using SharedFile = std::shared_ptr<const OpenFile>;
    static Scanned _scan(QString path);
    static Decoded _decodeRest(QByteArray bytes, std::vector<ConversationSpan> spans,
                               QList<std::optional<Conversation>> known);
    static SpanRead _readSpan(SharedFile file, ConversationSpan span);
    static Written _write(QString path, Snapshot snapshot);
    static void _throwIfGone(const Lifeline::Watch& watch);

    QCoro::Task<> _load();
    void _finishLoad(QString error);
    QCoro::Task<> _ensureLoaded();
    // Changes are made one at a time in the order they were asked for (a change may wait to read
    // its conversation's messages; no later change overtakes it). A change takes its turn when it
    // is asked for, gets the end of the change before it in `previous`, and ends its own turn when
    // the returned value goes.
    TurnEnd _takeTurn(QFuture<void>* previous);
    // Waits for the change before to end, then for the file's read.
    QCoro::Task<> _turn(QFuture<void> previous);
    // Every message of a conversation: held ones, else read from its span.
    QCoro::Task<QList<Message>> _messagesOf(QString id);
    // Holds a stored conversation's messages in memory before a change to it.
    QCoro::Task<> _hold(QString id);
    // Writes the current state; returns once a write that holds every change made so far is on
    // disk. Throws when the write this call made failed.
    QCoro::Task<> _rewrite();
    Snapshot _snapshot();
    void _putRecord(const Conversation& conversation);
    void _changed(const QString& id);
    QList<Conversation> _sorted(const QStringList& ids) const;
    QList<Conversation> _starredOf(const QList<Conversation>& sorted) const;

    QString _path;
    QStringList _order;                  // conversation ids, insertion order
    QHash<QString, Conversation> _records;  // each with its last message only
    QHash<QString, QList<Message>> _messages;  // held lists, also for ids without a record
    QHash<QString, ConversationSpan> _spans;   // where an unchanged conversation lies in the file
    SharedFile _file;                          // the file the spans are in
    QSet<QString> _writingIds;  // ids the running write holds, unchanged since
    QStringList _starred;
    QList<Conversation> _page;  // the first page, while the rest is read
    bool _pageRead = false;
    bool _loaded = false;
    bool _loading = false;
    QString _loadError;
    bool _errorTold = false;
    bool _keepAside = false;  // the file on disk could not be read or decoded
    quint64 _changes = 0;     // changes made so far
    quint64 _written = 0;     // changes on disk
    bool _writing = false;
    QFuture<void> _lastTurn;  // ends when the last change asked for has been made
    Lifeline _lifeline;
};

}  // namespace pavlune
