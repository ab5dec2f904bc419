#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include "services/chat/chat_records.h"

namespace pavlune {

// The sidebar's entry of a conversation.
struct ConversationItem {
    QString id;
    QString title;    // the conversation's display title
    QString preview;  // its last message's text
    LocalTime updatedAt;
    bool isStarred = false;

    static ConversationItem of(const Conversation& conversation, bool starred);
};

// The messages of the open conversation for the screens; roles are the record's field names. A
// streamed piece changes one row; only opening another conversation resets the list.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(_messages.size()); }
    const QList<Message>& messages() const { return _messages; }

    void reset(QList<Message> messages);
    void append(Message message);
    void replaceLast(Message message);

    // One message as a map of its fields (the row's roles), for QML and tests.
    static QVariantMap toVariant(const Message& message);

signals:
    void countChanged();

private:
    QList<Message> _messages;
    // The fields of the row read last: a delegate reads every role of its row in turn, and a streamed
    // piece has the last row read again, so a row is encoded once per change rather than per role.
    mutable int _cachedRow = -1;
    mutable QVariantMap _cachedFields;
};

// A list of conversation entries; roles id, title, preview, updatedAt, isStarred.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(_items.size()); }
    const QList<ConversationItem>& items() const { return _items; }
    Q_INVOKABLE QVariantMap get(int row) const;
    void reset(QList<ConversationItem> items);

signals:
    void countChanged();

private:
    QList<ConversationItem> _items;
};

}  // namespace pavlune
