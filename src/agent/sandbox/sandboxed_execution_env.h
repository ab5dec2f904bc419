#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>

#include "agent/sandbox/cube_schema.h"
#include "agent/sandbox/sandbox_result.h"
#include "agent/sandbox/sandbox_worker_pool.h"

namespace pavlune {

// The gates of one loaded contract and the run in a worker: an operation runs only when the
// contract declares it, names the built-in backend for it and asks only for granted capabilities.
class SandboxedExecutionEnv {
public:
    static const QStringList kGrantedCapabilities;

    // `workers` serve the runs and must outlive the environment.
    SandboxedExecutionEnv(CubeContract contract, SandboxWorkerPool& workers);

    const CubeContract& contract() const { return _contract; }

    // Throws RefusalError when a gate refuses; otherwise runs the cube in a worker, confined to
    // the folder `root`.
    QCoro::Task<SandboxResult> exec(QString cube, Json args, QString root);

private:
    void checkGates(const QString& cube) const;

    CubeContract _contract;
    SandboxWorkerPool& _workers;
};

}  // namespace pavlune
