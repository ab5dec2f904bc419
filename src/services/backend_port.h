#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QStringList>

#include "bridge/backend_client.h"
#include "harness/core/version.h"

namespace pavlune {

// What the backend said it can do, as negotiated at start-up.
struct BackendCapabilities {
    QString name = "unknown";
    QString version = QString::fromLatin1(kVersion);
    QString transport = "unknown";
    QStringList controlDomains;
    QStringList hotPathTopics;
    QStringList multimodalChannels;
    bool ready = false;

    // Lenient: absent texts take the defaults, non-lists give empty lists, only boolean true is ready.
    static BackendCapabilities fromJson(const Json& map);
    BackendCapabilities copyWith(bool ready) const;
    // "name vversion via transport（control N 域 / hot-path M 主题，已就绪）".
    QString summary() const;
    QString toString() const { return summary(); }
};

// Owner of the bridge client; starts the connection and keeps the negotiated capabilities.
class BridgeBackendPort : public QObject {
    Q_OBJECT
public:
    explicit BridgeBackendPort(BackendClient::BackendSource source = {}, QObject* parent = nullptr);

    BridgeMode mode() const { return BridgeMode::inProcess; }
    BackendClient& client() { return _client; }
    const BackendCapabilities& capabilities() const { return _capabilities; }

    // Connects (a failure reaches the caller), then negotiates; a failed negotiation is silent.
    QCoro::Task<> start();
    QCoro::Task<> stop();

private:
    BackendClient _client;
    BackendCapabilities _capabilities;
};

}  // namespace pavlune
