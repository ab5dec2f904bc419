/*
 * Connects the bridge client, asks the backend what it can do and keeps the answer. start()
 * connects first, then sends one control request and replaces the stored capabilities with the
 * parsed reply; stop() disconnects and clears the ready flag. After a start the ready flag follows
 * the client's connection, not the "ready" entry of the reply.
 */
#include "services/backend_port.h"

namespace pavlune {

namespace {

QStringList textList(const Json& map, const char* key) {
    QStringList texts;
    const Json value = valueAt(map, key);
    if (!value.is_array())
        return texts;
    // Each element gives one entry whatever its type, so the sizes that summary() prints equal the
    // array lengths.
    for (const Json& element : value)
        texts << textOf(element);
    return texts;
}

}  // namespace

BackendCapabilities BackendCapabilities::fromJson(const Json& map) {
    BackendCapabilities caps;
    caps.name = textAt(map, "name", caps.name);
    caps.version = textAt(map, "version", caps.version);
    caps.transport = textAt(map, "transport", caps.transport);
    caps.controlDomains = textList(map, "control_domains");
    caps.hotPathTopics = textList(map, "hot_path_topics");
    caps.multimodalChannels = textList(map, "multimodal_channels");
    caps.ready = isTrueAt(map, "ready");
    return caps;
}

BackendCapabilities BackendCapabilities::copyWith(bool isReady) const {
    BackendCapabilities copy = *this;
    copy.ready = isReady;
    return copy;
}

QString BackendCapabilities::summary() const {
    return name + " v" + version + " via " + transport + QStringLiteral("（control ") +
           QString::number(controlDomains.size()) + QStringLiteral(" 域 / hot-path ") +
           QString::number(hotPathTopics.size()) + QStringLiteral(" 主题") +
           (ready ? QStringLiteral("，已就绪") : QStringLiteral("，未就绪")) + QStringLiteral("）");
}

BridgeBackendPort::BridgeBackendPort(BackendClient::BackendSource source, QObject* parent)
    : QObject(parent), _client(std::move(source), this) {}

QCoro::Task<> BridgeBackendPort::start() {
    co_await _client.connect();
    // Set before negotiating, so the flag is right even when no usable reply comes. On a second
    // start the other fields still hold the earlier negotiation and stay until a reply replaces
    // them.
    _capabilities = _capabilities.copyWith(_client.isConnected());
    try {
        const BridgeEnvelope reply = co_await _client.sendControl("capability_negotiation", Json::object());
        if (reply.payload.is_object()) {
            _capabilities = BackendCapabilities::fromJson(reply.payload).copyWith(_client.isConnected());
        }
    } catch (...) {
        // Negotiation is best effort: the port keeps its defaults with the connection's ready flag.
    }
}

QCoro::Task<> BridgeBackendPort::stop() {
    // The flag falls only once the disconnect has finished; the names and lists remain readable
    // afterwards.
    co_await _client.disconnect();
    _capabilities = _capabilities.copyWith(false);
}

}  // namespace pavlune
