#pragma once

#include <QList>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

// One message to the bot: its sender, its text and the token to echo in the answer.
struct IlinkInboundMessage {
    QString fromUserId;
    QString text;
    QString contextToken;
};

// One update entry as a message: the text and transcribed voice items joined by line breaks.
IlinkInboundMessage ilinkInboundOf(const Json& entry);
// The messages of a getupdates answer, in order.
QList<IlinkInboundMessage> ilinkMessagesOf(const Json& answer);

}  // namespace pavlune
