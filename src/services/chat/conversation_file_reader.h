#pragma once

#include <QHash>
#include <QStringList>
#include <string_view>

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

}  // namespace pavlune
