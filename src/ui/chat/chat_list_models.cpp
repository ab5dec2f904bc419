/*
 * Feeds chat messages and conversation entries to QML as two flat list models. Both number their
 * roles from Qt::UserRole by position in a name list, and data turns a role back into a name to
 * look up in a map of the row. The message model builds that map from the stored JSON form and
 * keeps it for one row, so every change to an existing row must drop it before views are told. The
 * conversation model builds its map afresh on each read.
 */
#include "ui/chat/chat_list_models.h"

#include <QDateTime>

#include "services/chat/conversation_codec.h"

namespace pavlune {

namespace {

// The position is the role number, so this order must match the comparisons in changedRoles; each
// name must also be a key that toVariant writes, or the role reads as an invalid value.
const QList<QByteArray> kMessageRoles{"id",          "role",      "content",         "timestamp",
                                      "attachments", "toolCalls", "thinkingContent", "citations",
                                      "status",      "usage",     "processStatuses", "hasThinking"};
const QList<QByteArray> kItemRoles{"id", "title", "preview", "updatedAt", "isStarred"};

// The roles of the fields that differ between two states of one message, in the order of
// kMessageRoles: a streamed piece names only the text, so a delegate re-reads only that.
QList<int> changedRoles(const Message& before, const Message& after) {
    // One entry per name in kMessageRoles, in the same order. If only content differs, entry 2 is
    // true and the result is just Qt::UserRole + 2; a field added to one list alone would announce
    // the wrong roles.
    const bool differs[] = {before.id != after.id,
                            before.role != after.role,
                            before.content != after.content,
                            !(before.timestamp == after.timestamp),
                            before.attachments != after.attachments,
                            before.toolCalls != after.toolCalls,
                            before.thinkingContent != after.thinkingContent,
                            before.citations != after.citations,
                            before.status != after.status,
                            before.usage != after.usage,
                            before.processStatuses != after.processStatuses,
                            before.hasThinking() != after.hasThinking()};
    QList<int> roles;
    for (int field = 0; field < static_cast<int>(std::size(differs)); ++field) {
        if (differs[field])
            roles << Qt::UserRole + field;
    }
    return roles;
}

QHash<int, QByteArray> rolesOf(const QList<QByteArray>& names) {
    QHash<int, QByteArray> roles;
    for (int i = 0; i < names.size(); ++i)
        roles.insert(Qt::UserRole + i, names[i]);
    return roles;
}

// Converts recursively, so nested lists and maps reach QML as plain values. Null gives an invalid
// QVariant.
QVariant variantOf(const Json& value) {
    if (value.is_string())
        return qs(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    // Must come before the general number test, which is true for integers too: 7 stays a qint64,
    // while 7.5 goes on to become a double.
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number())
        return value.get<double>();
    if (value.is_array()) {
        QVariantList list;
        for (const Json& element : value)
            list << variantOf(element);
        return list;
    }
    if (value.is_object()) {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(qs(it.key()), variantOf(it.value()));
        return map;
    }
    return {};
}

}  // namespace

ConversationItem ConversationItem::of(const Conversation& conversation, bool starred) {
    // A conversation without messages has no last one and gets an empty preview.
    const Message* last = conversation.lastMessage();
    return {conversation.id, conversation.displayTitle(), last ? last->content : QString(),
            conversation.updatedAt, starred};
}

QVariantMap MessageListModel::toVariant(const Message& message) {
    // The stored form carries every field with the file's names and texts.
    const Json map = conversation_codec::encodeMessage(message);
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(qs(it.key()), variantOf(it.value()));
    // Added by hand because it is computed by the message, and kMessageRoles offers it as a role.
    out.insert(QStringLiteral("hasThinking"), message.hasThinking());
    return out;
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : count();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const int field = role - Qt::UserRole;
    if (field < 0 || field >= kMessageRoles.size())
        return {};
    // Reading all 12 roles of a row encodes its message once; moving to another row replaces the
    // cached map.
    if (_cachedRow != index.row()) {
        _cachedFields = toVariant(_messages[index.row()]);
        _cachedRow = index.row();
    }
    return _cachedFields.value(QString::fromLatin1(kMessageRoles[field]));
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
    return rolesOf(kMessageRoles);
}

void MessageListModel::reset(QList<Message> messages) {
    beginResetModel();
    _messages = std::move(messages);
    // Dropped before endResetModel, because views read again from there on and row 0 may now be
    // another message.
    _cachedRow = -1;
    endResetModel();
    emit countChanged();
}

void MessageListModel::append(Message message) {
    // The new row's index equals the old count: with 3 messages it is row 3. Earlier rows keep
    // their numbers, so the cache stays valid.
    beginInsertRows({}, count(), count());
    _messages << std::move(message);
    endInsertRows();
    emit countChanged();
}

void MessageListModel::replaceLast(Message message) {
    if (_messages.isEmpty())
        return;
    // Compared before the move below, while both states still exist.
    const QList<int> roles = changedRoles(_messages.last(), message);
    // Qt takes an empty role list in dataChanged to mean that every role changed, so an unchanged
    // message must return here.
    if (roles.isEmpty())
        return;
    _messages.last() = std::move(message);
    // Must happen before dataChanged, whose receivers may read at once and would get the old text.
    // A cached earlier row is untouched and stays.
    if (_cachedRow == count() - 1)
        _cachedRow = -1;
    const QModelIndex last = index(count() - 1);
    emit dataChanged(last, last, roles);
}

int ConversationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

// A row out of range gives an empty map, which data relies on too. The keys must match kItemRoles,
// since data looks its roles up here by name.
QVariantMap ConversationListModel::get(int row) const {
    if (row < 0 || row >= count())
        return {};
    const ConversationItem& item = _items[row];
    return {{"id", item.id},
            {"title", item.title},
            {"preview", item.preview},
            {"updatedAt", QDateTime::fromMSecsSinceEpoch(item.updatedAt.millis())},
            {"isStarred", item.isStarred}};
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
    const int field = role - Qt::UserRole;
    if (!index.isValid() || field < 0 || field >= kItemRoles.size())
        return {};
    return get(index.row()).value(QString::fromLatin1(kItemRoles[field]));
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
    return rolesOf(kItemRoles);
}

void ConversationListModel::reset(QList<ConversationItem> items) {
    beginResetModel();
    _items = std::move(items);
    endResetModel();
    emit countChanged();
}

}  // namespace pavlune
