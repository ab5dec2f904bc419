#pragma once

#include <QHash>
#include <QStringList>
#include <optional>
#include <string_view>
#include <vector>

#include "services/chat/chat_records.h"

namespace pavlune {

// What the conversations file holds, by its lenient reading rules.
struct ConversationFile {
    QStringList order;  // conversation ids, in the file's order; a later record replaces in place
    QHash<QString, Conversation> records;
    QStringList starred;  // without repeats
};

// Reads the text of the conversations file in one pass, building the records as the text is read:
// no document tree is built, only the rare values the rules need whole (metadata, attachments and
// the like, values of unexpected types) are. Throws Json::parse_error for text that is not JSON,
// JsonTooDeep for nesting deeper than kJsonDepthLimit, and std::runtime_error for a "usage" count
// that is not a number.
ConversationFile readConversationFile(std::string_view text);

// Where one element of the "conversations" list lies in the file's text.
struct ConversationSpan {
    qsizetype offset = 0;
    qsizetype length = 0;
    friend bool operator==(ConversationSpan, ConversationSpan) = default;
};

// The file's structure found without decoding the conversations: the span of every object in the
// "conversations" list, in the file's order, and the starred ids. None when the text is not of
// the plain form the program writes (one "conversations" and at most one "starred" key in a top
// object): such a text is read whole by readConversationFile. Every value outside the spans is
// checked as readConversationFile would; the spans are checked when they are decoded. Throws
// what readConversationFile throws for those values.
struct ConversationFileLayout {
    std::vector<ConversationSpan> spans;
    QStringList starred;  // without repeats
};
std::optional<ConversationFileLayout> scanConversationFile(std::string_view text);

// The id and last change of a conversation object, read from the keys before its messages (where
// the program writes them); updatedAt is the epoch when it comes after them. Cheap: the messages
// are not read. Text that does not parse gives what was read before the fault.
struct ConversationHeader {
    QString id;
    LocalTime updatedAt;
};
ConversationHeader readConversationHeader(std::string_view element, LocalOffsets* offsets);

// One conversation object (a span's text) by the same rules as readConversationFile. With
// `lastMessageOnly` only its last message is kept (every message is still checked, so the same
// texts fail). Throws what readConversationFile throws.
Conversation readConversationElement(std::string_view element, bool lastMessageOnly, LocalOffsets* offsets);

}  // namespace pavlune
