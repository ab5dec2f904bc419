/*
 * Turns the JSON answer of an update request into a list of inbound messages: `ilinkMessagesOf`
 * walks the "msgs" array and hands its object entries to `ilinkInboundOf`, while entries of other
 * kinds are skipped and a missing array gives an empty list.
 */
#include "harness/im_service/ilink_updates.h"

#include <QStringList>

namespace pavlune {

IlinkInboundMessage ilinkInboundOf(const Json& entry) {
    IlinkInboundMessage message;
    message.fromUserId = textAt(entry, "from_user_id");
    message.contextToken = textAt(entry, "context_token");
    const Json items = valueAt(entry, "item_list");
    QStringList parts;
    if (items.is_array()) {
        for (const Json& item : items) {
            if (!item.is_object())
                continue;
            const Json type = valueAt(item, "type");
            QString part;
            if (type == 1)
                part = textAt(valueAt(item, "text_item"), "text");
            else if (type == 3)
                part = textAt(valueAt(item, "voice_item"), "text");
            // An item that yields no text adds no blank line: items "a", one of type 2 and "b"
            // give two lines, not three.
            if (!part.isEmpty())
                parts << part;
        }
    }
    message.text = parts.join(QLatin1Char('\n'));
    return message;
}

QList<IlinkInboundMessage> ilinkMessagesOf(const Json& answer) {
    QList<IlinkInboundMessage> messages;
    const Json list = valueAt(answer, "msgs");
    if (!list.is_array())
        return messages;
    for (const Json& entry : list) {
        if (entry.is_object())
            messages.append(ilinkInboundOf(entry));
    }
    return messages;
}

}  // namespace pavlune
