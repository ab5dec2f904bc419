#pragma once

#include <qcoro/qcorotask.h>

#include "harness/core/json.h"
#include "services/update_service.h"

namespace pavlune {

class EmbeddedBackend;

// The backend's answers about itself: capability negotiation, status, reload, dependency,
// perception, update and work-trace topics, and the built-in self test.
class SystemTopics {
public:
    static constexpr const char* kTransport = "in-process-direct-call";

    explicit SystemTopics(EmbeddedBackend& backend) : _backend(backend) {}

    Json _capabilities() const;
    Json _status() const;
    static Json _reload();
    static Json _dependencyEvent();
    QCoro::Task<Json> _perceptionEvent() const;
    QCoro::Task<Json> _updateStatus() const;
    QCoro::Task<Json> _responsibilityTrace() const;
    QCoro::Task<qint64> _appendTrace(const Json& record) const;

    // The key of the first self-test check: the contract-gated sandbox has declared operations.
    static constexpr const char* kSandboxCheck = "sandboxed_shell";
    // {"ok", "status": "ok"/"degraded", "checks", "not_covered"}; reads the sandbox as it is now.
    Json _selfTest() const;
    // The self test once the sandbox has loaded its contract.
    QCoro::Task<Json> _selfTestAsync() const;
    static bool _cancelTokenSelfTest();

    // Where "update_status" asks for the latest release (tests point it at a local server).
    void setReleaseRepository(ReleaseRepository repository) { _repository = std::move(repository); }

private:
    EmbeddedBackend& _backend;
    ReleaseRepository _repository;
};

}  // namespace pavlune
