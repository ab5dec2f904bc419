/*
 * Lends started worker processes to operations: run takes an idle one or starts another, awaits
 * its answer and offers it back. While an operation runs, its own coroutine owns the worker, so
 * overlapping operations do not share one.
 */
#include "agent/sandbox/sandbox_worker_pool.h"

namespace pavlune {

SandboxWorkerPool::SandboxWorkerPool(WorkerLaunch launch) : _launch(std::move(launch)) {}

SandboxWorkerPool::~SandboxWorkerPool() = default;

void SandboxWorkerPool::setLaunch(WorkerLaunch launch) {
    _launch = std::move(launch);
    _idle.clear();
    ++_generation;
}

QCoro::Task<SandboxResult> SandboxWorkerPool::run(Json request) {
    // Taken before anything suspends: if setLaunch raises 0 to 1 during the wait, the numbers
    // differ and this worker is destroyed, not kept.
    const quint64 generation = _generation;
    std::unique_ptr<SandboxWorker> worker = takeIdle();
    if (!worker) {
        worker = std::make_unique<SandboxWorker>(_launch);
        co_await worker->start();
    }
    try {
        SandboxResult result = co_await worker->run(std::move(request));
        if (generation == _generation)
            putBack(std::move(worker));
        co_return result;
    } catch (const RefusalError&) {
        // A refusal the worker sent is an answer like any other; a worker that was ended is not
        // idle and is dropped here.
        if (generation == _generation)
            putBack(std::move(worker));
        throw;
    }
}

std::unique_ptr<SandboxWorker> SandboxWorkerPool::takeIdle() {
    while (!_idle.empty()) {
        std::unique_ptr<SandboxWorker> worker = std::move(_idle.back());
        _idle.pop_back();
        // One that died while kept fails here and is destroyed as the loop goes on.
        if (worker->isIdle())
            return worker;
    }
    return nullptr;
}

void SandboxWorkerPool::putBack(std::unique_ptr<SandboxWorker> worker) {
    if (worker->isIdle() && _idle.size() < kIdleWorkers)
        _idle.push_back(std::move(worker));
}

}  // namespace pavlune
