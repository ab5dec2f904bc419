/*
 * Reads the gateway's frames and the platform's HTTP answers into plain values, without state or
 * I/O. A frame passes through parseQqFrame() and then qqInboundOf(), which picks out the message
 * events. The other two functions turn answer bodies into error text and a token lifetime. Missing
 * or odd fields get fallbacks rather than exceptions wherever a sensible value exists.
 */
#include "harness/im_service/qq_frames.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace pavlune {

namespace {

constexpr double kMaxLifetime = 30.0 * 24 * 3600;
constexpr int kErrorTextLimit = 200;

}  // namespace

std::optional<QqFrame> parseQqFrame(const QByteArray& text) {
    const Json value = parseJsonOrDiscarded(text);
    if (!value.is_object())
        return std::nullopt;
    QqFrame frame;
    const auto integer = [&value](const char* key, qint64 fallback) -> qint64 {
        const Json number = valueAt(value, key);
        if (!number.is_number())
            return fallback;
        // The bound lies below 2^53, so a whole number that passes is held exactly by the double.
        // An op of 10.7 becomes 10, and 1e300 gives the fallback.
        const double real = number.get<double>();
        // Truncated; a value beyond the integers a frame can mean is no op or sequence number.
        if (!std::isfinite(real) || std::abs(real) > 9e15)
            return fallback;
        return qint64(real);
    };
    const qint64 op = integer("op", -1);
    // The narrowing is checked first: 4294967306 would otherwise wrap to 10 and pass for a real
    // op. The fallback -1 matches no case in receiveFrame().
    frame.op = op < INT_MIN || op > INT_MAX ? -1 : int(op);
    frame.seq = integer("s", 0);
    frame.type = textAt(value, "t");
    frame.data = valueAt(value, "d");
    return frame;
}

std::optional<QqInboundMessage> qqInboundOf(const QqFrame& frame) {
    const bool direct = frame.type == QLatin1String("C2C_MESSAGE_CREATE");
    if ((!direct && frame.type != QLatin1String("GROUP_AT_MESSAGE_CREATE")) || !frame.data.is_object())
        return std::nullopt;
    const Json& data = frame.data;
    QqInboundMessage message;
    message.scope = direct ? QStringLiteral("users") : QStringLiteral("groups");
    if (direct) {
        // The platform names a one-to-one sender under its author; "openid" is taken first.
        message.targetId = textAt(data, "openid");
        if (message.targetId.isEmpty())
            message.targetId = textAt(valueAt(data, "author"), "user_openid");
    } else {
        message.targetId = textAt(data, "group_openid");
    }
    const Json content = valueAt(data, "content");
    // Content comes either as an object with "text" or as a bare string; other kinds give an empty
    // text, and the message is still returned.
    message.text = content.is_object() ? textAt(content, "text") : content.is_string() ? textOf(content) : QString();
    message.messageId = textAt(data, "id");
    return message;
}

QString qqPlatformError(const QByteArray& body) {
    const Json reply = parseJsonOrDiscarded(body);
    if (reply.is_object()) {
        const Json code = valueAt(reply, "code");
        const QString message = textAt(reply, "message");
        // Either field marks an error. Code 11 with message "x" reads "官方返回 11：x"; a missing code
        // shows as "?", and a missing message is replaced by the body.
        if (!code.is_null() || !message.isEmpty()) {
            return QStringLiteral("官方返回 ") + (code.is_null() ? QStringLiteral("?") : textOf(code)) +
                   QStringLiteral("：") + (message.isEmpty() ? QString::fromUtf8(body) : message);
        }
    }
    const QString text = QString::fromUtf8(body);
    if (text.size() <= kErrorTextLimit)
        return text;
    return text.left(kErrorTextLimit) + QStringLiteral("…");
}

double qqTokenLifetime(const Json& answer) {
    const Json given = valueAt(answer, "expires_in");
    double lifetime = 3600;
    if (given.is_number()) {
        lifetime = given.get<double>();
    } else {
        bool ok = false;
        const double parsed = textOf(given).trimmed().toDouble(&ok);
        if (ok)
            lifetime = parsed;
    }
    // This comes before the clamp, which would let NaN through. Infinity also gives an hour, not
    // the cap, while "7200" gives 7200, -5 gives 0 and 1e9 gives 2592000.
    if (!std::isfinite(lifetime))
        return 3600;
    return std::clamp(lifetime, 0.0, kMaxLifetime);
}

}  // namespace pavlune
