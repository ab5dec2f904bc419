/*
 * Fetches the sandbox policy into the stored status; a failed request leaves the earlier status in
 * place.
 */
#include "services/sandbox/sandbox_view.h"

#include <QPointer>

#include "bridge/backend_client.h"

namespace pavlune {

QCoro::Task<> SandboxView::load(BackendClient* client) {
    emit changed();
    // The view may be deleted while the reply is awaited.
    QPointer<SandboxView> self(this);
    const Json request = {{"action", "sandbox_policy"}};
    try {
        const BridgeEnvelope reply = co_await client->sendControl(QStringLiteral("rpc"), request);
        if (self)
            _status = SandboxStatus::fromJson(reply.payload);
    } catch (const std::exception&) {
    }
    if (self)
        emit changed();
}

}  // namespace pavlune
