#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>

#include "services/chat/chat_records.h"

namespace pavlune {

// Where the chat home keeps its conversations. Every operation may fail; the chat home reports it.
class StorageProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<QList<Conversation>> loadStarredConversations() = 0;
    virtual QCoro::Task<QList<Conversation>> loadConversations() = 0;
    virtual QCoro::Task<QList<Message>> loadMessages(QString conversationId) = 0;
    virtual QCoro::Task<> saveMessage(QString conversationId, Message message) = 0;
    virtual QCoro::Task<Conversation> saveConversation(Conversation conversation) = 0;
    virtual QCoro::Task<> deleteConversation(QString conversationId) = 0;
    virtual QCoro::Task<> renameConversation(QString conversationId, QString title) = 0;
    virtual QCoro::Task<> starConversation(QString conversationId) = 0;
    virtual QCoro::Task<> unstarConversation(QString conversationId) = 0;
};

}  // namespace pavlune
