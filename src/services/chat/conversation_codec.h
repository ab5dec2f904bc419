#pragma once

#include <array>
#include <string_view>

#include "services/chat/chat_records.h"

namespace pavlune {

// The JSON form of the chat records in the conversations file: keys in a fixed order, null for an
// absent value. Reading is lenient: unexpected types fall back to defaults, only a "usage" count
// that is not a number fails.
namespace conversation_codec {

// `offsets` serves a batch of records.
Json encodeMessage(const Message& message, LocalOffsets* offsets = nullptr);
// `messages` are written in place of the record's own list.
Json encodeConversation(const Conversation& conversation, const QList<Message>& messages,
                        LocalOffsets* offsets = nullptr);

// The keys a message and a conversation object are read by, in the file's order.
inline constexpr std::array<const char*, 11> kMessageKeys{
    "id",          "role",      "content",   "timestamp", "status", "thinkingContent", "processStatuses",
    "attachments", "toolCalls", "citations", "usage"};
inline constexpr std::array<const char*, 7> kConversationKeys{"id",    "title",    "createdAt", "updatedAt",
                                                              "model", "metadata", "messages"};
// Each key's value, null where the key is absent (the reading rules treat both alike).
using MessageFields = std::array<Json, kMessageKeys.size()>;
using ConversationFields = std::array<Json, kConversationKeys.size()>;

// The index of `key` in `keys`, or -1.
template <size_t N>
constexpr int keyIndex(const std::array<const char*, N>& keys, std::string_view key) {
    for (size_t i = 0; i < N; ++i) {
        if (key == keys[i])
            return static_cast<int>(i);
    }
    return -1;
}

// Throws std::runtime_error for a "usage" count that is not a number. `offsets` serves a batch.
Message decodeMessage(const MessageFields& fields, LocalOffsets* offsets);
// Throws where decodeMessage would, without decoding the message.
void checkMessage(const MessageFields& fields);
// The "messages" field is not read: `messages` are the ones its list gave.
Conversation decodeConversation(const ConversationFields& fields, QList<Message> messages,
                                LocalOffsets* offsets);

// The text form of a value as the file's reader sees it: "null" for an absent value.
QString textForm(const Json& value);

}  // namespace conversation_codec

}  // namespace pavlune
