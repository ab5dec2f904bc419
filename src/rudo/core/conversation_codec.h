#pragma once

#include "rudo/core/chat_records.h"

namespace pavlune {

// The JSON form of the chat records in the conversations file: keys in a fixed order, null for an
// absent value. Reading is lenient: unexpected types fall back to defaults, only a "usage" count
// that is not a number fails.
namespace conversation_codec {

Json encodeMessage(const Message& message);
// `messages` are written in place of the record's own list.
Json encodeConversation(const Conversation& conversation, const QList<Message>& messages);

// Throws std::runtime_error for a "usage" count that is not a number.
Message decodeMessage(const Json& map);
Conversation decodeConversation(const Json& map);

// The text form of a value as the file's reader sees it: "null" for an absent value.
QString textForm(const Json& value);

}  // namespace conversation_codec

}  // namespace pavlune
