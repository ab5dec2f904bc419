#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>

#include "services/chat/chat_records.h"

namespace pavlune {

// The first rows of the conversation lists: the newest conversations and the newest starred ones,
// newest first.
struct ConversationPage {
    QList<Conversation> conversations;
    QList<Conversation> starred;
};

// Where the chat home keeps its conversations. Every operation may fail; the chat home reports it.
class StorageProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The rows of each list that the chat home shows first.
    static constexpr int kFirstPage = 64;

    virtual QCoro::Task<QList<Conversation>> loadStarredConversations() = 0;
    // The records' `messages` may hold only the last message; loadMessages gives them all.
    virtual QCoro::Task<QList<Conversation>> loadConversations() = 0;
    // At most `count` of each list, as soon as they are known: a store that reads a large file may
    // answer before it has read the rest. The full lists follow from loadConversations.
    virtual QCoro::Task<ConversationPage> loadNewestConversations(int count);
    virtual QCoro::Task<QList<Message>> loadMessages(QString conversationId) = 0;
    virtual QCoro::Task<> saveMessage(QString conversationId, Message message) = 0;
    virtual QCoro::Task<Conversation> saveConversation(Conversation conversation) = 0;
    virtual QCoro::Task<> deleteConversation(QString conversationId) = 0;
    virtual QCoro::Task<> renameConversation(QString conversationId, QString title) = 0;
    virtual QCoro::Task<> starConversation(QString conversationId) = 0;
    virtual QCoro::Task<> unstarConversation(QString conversationId) = 0;
};

}  // namespace pavlune
