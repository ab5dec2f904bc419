#pragma once

#include <qcoro/qcorotask.h>
#include <memory>
#include <vector>

#include "agent/sandbox/sandbox_worker.h"

namespace pavlune {

// Keeps a started sandbox worker between operations, so an operation costs a line each way and
// not a process start. An operation takes the idle worker, or starts one when there is none (the
// first operation, operations that overlap, and the next one after a worker was killed or died).
class SandboxWorkerPool {
public:
    static constexpr size_t kIdleWorkers = 1;

    explicit SandboxWorkerPool(WorkerLaunch launch = {});
    ~SandboxWorkerPool();

    // Later operations use workers started this way; idle workers of the old launch are ended.
    void setLaunch(WorkerLaunch launch);

    // Runs one request in a worker; see SandboxWorker::run. A worker that cannot be started throws
    // std::runtime_error.
    QCoro::Task<SandboxResult> run(Json request);

private:
    std::unique_ptr<SandboxWorker> takeIdle();
    void putBack(std::unique_ptr<SandboxWorker> worker);

    WorkerLaunch _launch;
    std::vector<std::unique_ptr<SandboxWorker>> _idle;
    quint64 _generation = 0;
};

}  // namespace pavlune
