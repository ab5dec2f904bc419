#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

namespace pavlune {

class EmbeddedBackend;
class HarnessStore;

// The messaging hub that answers inbound platform messages with the agent's reply. The backend
// builds it once with its messaging inference as `infer`; the connectors arrive with the messaging
// subsystem.
class ImService {
public:
    using Infer = std::function<QCoro::Task<QString>(QString text)>;

    ImService(HarnessStore& store, Infer infer, EmbeddedBackend& backend)
        : _store(store), _infer(std::move(infer)), _backend(backend) {}

    // Asks the agent for the reply to one inbound message text.
    QCoro::Task<QString> reply(const QString& text) const { return _infer(text); }

private:
    [[maybe_unused]] HarnessStore& _store;
    Infer _infer;
    [[maybe_unused]] EmbeddedBackend& _backend;
};

}  // namespace pavlune
