#pragma once

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>
#include <functional>

#include "services/chat/conversation_codec.h"

namespace pavlune::test {

// The text of a conversations file of `conversations` conversations "local-<i>" titled "对话 <i>"
// with `messages` messages each, as a user who has chatted for long has (10,000 × 10 is about
// 50 MB). Conversation i was last changed `changeRank(i)` milliseconds after the first (i when not
// given); `starred` ids are starred.
inline QByteArray conversationsText(int conversations, int messages, const std::function<int(int)>& changeRank = {},
                                    const QStringList& starred = {}) {
    QByteArray out = R"({"version":1,"conversations":[)";
    const LocalTime start = LocalTime::now();
    for (int c = 0; c < conversations; ++c) {
        Conversation conversation{.id = "local-" + QString::number(c), .title = "对话 " + QString::number(c)};
        const int rank = changeRank ? changeRank(c) : c;
        conversation.createdAt = conversation.updatedAt = LocalTime(start.micros() + qint64(rank) * 1000);
        for (int m = 0; m < messages; ++m) {
            conversation.messages << Message{.id = QString::number(c * 100 + m),
                                             .role = m % 2 ? MessageRole::assistant : MessageRole::user,
                                             .content = QString("这是第 %1 条消息，").arg(m).repeated(12),
                                             .timestamp = conversation.updatedAt};
        }
        if (c)
            out += ',';
        out += QByteArray::fromStdString(
            dumpLenient(conversation_codec::encodeConversation(conversation, conversation.messages)));
    }
    out += R"(],"starred":)";
    out += QByteArray::fromStdString(dumpLenient(toJsonArray(starred)));
    out += '}';
    return out;
}

inline void writeConversations(const QString& path, int conversations, int messages) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(conversationsText(conversations, messages));
}

}  // namespace pavlune::test
