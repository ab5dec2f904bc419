#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// One message to the bot: a one-to-one message ("users", the sender's open id) or a group message
// that mentions the bot ("groups", the group's open id).
struct QqInboundMessage {
    QString targetId;
    QString scope;
    QString text;
    QString messageId;
};

// One frame of the event gateway as the client reads it.
struct QqFrame {
    int op = -1;
    qint64 seq = 0;
    QString type;
    Json data;
};

// The frame in `text`; nothing when it is not a JSON object.
std::optional<QqFrame> parseQqFrame(const QByteArray& text);
// The inbound message a dispatch carries, when it is one of the two message events.
std::optional<QqInboundMessage> qqInboundOf(const QqFrame& frame);
// The platform's error as the user reads it, from an answer body.
QString qqPlatformError(const QByteArray& body);
// The token lifetime in seconds an answer names ("expires_in" as number or text, else an hour),
// held between 0 and 30 days so that a wild value cannot overflow the expiry.
double qqTokenLifetime(const Json& answer);

}  // namespace pavlune
