#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "harness/core/backend_context.h"
#include "harness/core/json.h"
#include "harness/core/release_check.h"

namespace pavlune {

class ActionTable;
class TopicTable;

// What the status and capability replies show of the plug-in kernel; all zero without a kernel.
struct KernelSummary {
    bool booted = false;
    qint64 mounted = 0;
    qint64 seams = 0;
    // The coordinator has finished its one-time load.
    bool coordinatorInitialized = false;
};

// The backend's answers about itself: capability negotiation, status, reload, dependency,
// perception, update and work-trace topics, and the built-in self test.
class SystemTopics {
public:
    static constexpr const char* kTransport = "in-process-direct-call";

    explicit SystemTopics(BackendContext context) : _context(std::move(context)) {}

    // Installs "ping", "echo", "capability_negotiation", "status", "reload", "dependency_event",
    // "perception_event", "update_status" and "responsibility_trace", and the rpc actions "status"
    // and "selftest".
    void registerTopics(TopicTable& topics, ActionTable& rpc) const;

    Json _capabilities() const;
    Json _status() const;
    static Json _reload();
    static Json _dependencyEvent();
    QCoro::Task<Json> _perceptionEvent() const;
    QCoro::Task<Json> _updateStatus() const;
    QCoro::Task<Json> _responsibilityTrace() const;
    QCoro::Task<qint64> _appendTrace(Json record) const;

    // The key of the first self-test check: the contract-gated sandbox has declared operations.
    static constexpr const char* kSandboxCheck = "sandboxed_shell";
    // {"ok", "status": "ok"/"degraded", "checks", "not_covered"}; reads the sandbox as it is now.
    Json _selfTest() const;
    // The self test once the sandbox has loaded its contract.
    QCoro::Task<Json> _selfTestAsync() const;
    static bool _cancelTokenSelfTest();

    // What "update_status" asks for the latest release.
    void setReleaseCheck(std::shared_ptr<const ReleaseCheck> check) { _releases = std::move(check); }
    // Reads the kernel as it is at the moment of a reply; it never waits for a boot.
    void setKernelSummary(std::function<KernelSummary()> summary) { _kernelSummary = std::move(summary); }

private:
    BackendContext _context;
    std::shared_ptr<const ReleaseCheck> _releases;
    std::function<KernelSummary()> _kernelSummary;
};

}  // namespace pavlune
