/*
 * Builds a synthetic conversations document in one memory buffer, each conversation encoded by the
 * codec, and puts it on disk in a single write.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "services/chat/conversation_codec.h"

namespace pavlune::bench {

// A conversations file of `conversations` conversations with `messages` messages each, as a user
// who has chatted for long has (10,000 × 10 is about 30 MB).
inline void writeConversations(const QString& path, int conversations, int messages) {
    QByteArray out = R"({"version":1,"conversations":[)";
    const LocalTime start = LocalTime::now();
    for (int c = 0; c < conversations; ++c) {
        Conversation conversation{.id = "local-" + QString::number(c), .title = "对话 " + QString::number(c)};
        // Each conversation is stamped 1,000 microseconds after the one before, so no two share a
        // time.
        conversation.createdAt = conversation.updatedAt = LocalTime(start.micros() + c * 1000);
        for (int m = 0; m < messages; ++m) {
            // Ids stay distinct across conversations only up to 100 messages each: conversation 1
            // starts at id 100, which message 100 of conversation 0 would also get.
            conversation.messages << Message{.id = QString::number(c * 100 + m),
                                             .role = m % 2 ? MessageRole::assistant : MessageRole::user,
                                             .content = QString("这是第 %1 条消息，").arg(m).repeated(12),
                                             .timestamp = conversation.updatedAt};
        }
        // JSON allows no trailing comma, so the separator goes before each conversation but the
        // first.
        if (c)
            out += ',';
        out += QByteArray::fromStdString(
            dumpLenient(conversation_codec::encodeConversation(conversation, conversation.messages)));
    }
    out += R"(],"starred":[]})";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(out);
}

}  // namespace pavlune::bench
