#pragma once

#include <QMetaType>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

enum class BridgeMode { inProcess };

enum class BridgeChannel { control, hotPath, multimodal, realtime, asyncCallback };

enum class BridgeConnectionState { disconnected, connecting, connected };

// The wire name of a channel ("control", "hotpath", "multimodal", "realtime", "async_cb").
QString channelWireName(BridgeChannel channel);

// One bridge message: a control reply or a hot-path event.
struct BridgeEnvelope {
    BridgeChannel channel = BridgeChannel::control;
    QString topic;
    Json payload;
    QString sessionId;
    QString msgId;

    static BridgeEnvelope control(const QString& topic, Json payload, const QString& msgId);
    static BridgeEnvelope hot(const QString& topic, Json payload, const QString& msgId);

    // {"msg_id", "channel", "topic", "payload", "session_id"} in this order.
    Json toJson() const;
    QString toString() const;
};

}  // namespace pavlune

Q_DECLARE_METATYPE(pavlune::BridgeEnvelope)
Q_DECLARE_METATYPE(pavlune::BridgeConnectionState)
