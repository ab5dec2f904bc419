/*
 * Fetches the backend's active model, keeps it in fields for display and words it as one line of
 * text. load sends the request and passes the pending reply to _take, which gives an object
 * payload to loadFromJson. That replaces the paths, works out the quantisation from them and then
 * announces everything with one changed signal.
 */
#include "services/model_state.h"

#include "bridge/backend_client.h"
#include "harness/core/log_categories.h"
#include "harness/models/weight_files.h"

namespace pavlune {

namespace {

// "models/a.gguf" gives "a.gguf"; with no slash lastIndexOf is -1, so mid(0) returns the whole
// path.
QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

}  // namespace

// Sends at once and leaves only the reply to wait for: the client reference never crosses a
// suspension.
QCoro::Task<> ModelState::load(BackendClient& client) {
    const Json payload = {{"action", "active"}, {"file", "active.json"}};
    return _take(client.sendControl(QStringLiteral("rpc"), payload));
}

QCoro::Task<> ModelState::_take(QCoro::Task<BridgeEnvelope> request) {
    try {
        const BridgeEnvelope reply = co_await std::move(request);
        if (reply.payload.is_object())
            loadFromJson(reply.payload);
    } catch (const std::exception& error) {
        qCDebug(lcServices) << "active model not loaded:" << error.what();
    }
}

void ModelState::loadFromJson(const Json& map) {
    const Json active = valueAt(map, "active");
    const Json router = valueAt(map, "router");
    _base = textAt(active, "base");
    _chat = textAt(active, "chat");
    _adapter = textAt(active, "adapter");
    // Unlike the three paths, the strategy keeps its earlier value when the reply names none.
    if (router.is_object() && router.contains("strategy"))
        _strategy = textOf(router["strategy"]);
    // Must follow the assignments above: the chat file decides, and the base file only when there
    // is no chat file.
    _quantization = quantizationFromPath(_chat.isEmpty() ? _base : _chat);
    emit changed();
}

QString ModelState::quantizationFromPath(const QString& path) {
    const QString tag = quantizationTag(path);
    return tag.isEmpty() ? QString::fromLatin1(kDefaultQuantization) : tag;
}

QString ModelState::summary() const {
    const QString adapter =
        _adapter.isEmpty() ? QStringLiteral("无 adapter") : QStringLiteral("adapter ") + fileName(_adapter);
    return fileName(_chat.isEmpty() ? _base : _chat) + " · " + _quantization + " · " + adapter +
           QStringLiteral(" · 路由 ") + _route;
}

}  // namespace pavlune
