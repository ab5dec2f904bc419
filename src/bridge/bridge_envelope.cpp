/*
 * Builds the two kinds of bridge message and turns them into JSON. The factories control() and
 * hot() differ only in the channel they set. toJson() names that channel through
 * channelWireName(), and toString() dumps the same JSON as text.
 */
#include "bridge/bridge_envelope.h"

namespace pavlune {

QString channelWireName(BridgeChannel channel) {
    switch (channel) {
        case BridgeChannel::control:
            return QStringLiteral("control");
        case BridgeChannel::hotPath:
            return QStringLiteral("hotpath");
        case BridgeChannel::multimodal:
            return QStringLiteral("multimodal");
        case BridgeChannel::realtime:
            return QStringLiteral("realtime");
        case BridgeChannel::asyncCallback:
            return QStringLiteral("async_cb");
    }
    // Reached only by a value outside the enumerators, which gives an empty name.
    return {};
}

BridgeEnvelope BridgeEnvelope::control(const QString& topic, Json payload, const QString& msgId) {
    // The values follow the order of the struct's fields, the empty string being the session id;
    // reordering the struct breaks both factories.
    return {BridgeChannel::control, topic, std::move(payload), QString(), msgId};
}

BridgeEnvelope BridgeEnvelope::hot(const QString& topic, Json payload, const QString& msgId) {
    return {BridgeChannel::hotPath, topic, std::move(payload), QString(), msgId};
}

Json BridgeEnvelope::toJson() const {
    return {{"msg_id", u8(msgId)},
            {"channel", u8(channelWireName(channel))},
            {"topic", u8(topic)},
            {"payload", payload},
            {"session_id", u8(sessionId)}};
}

QString BridgeEnvelope::toString() const {
    return qs(dumpLenient(toJson()));
}

}  // namespace pavlune
