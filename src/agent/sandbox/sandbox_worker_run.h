#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <chrono>

#include "agent/sandbox/sandbox_result.h"
#include "harness/core/json.h"

namespace pavlune {

// How sandbox workers are started and how long one may run.
struct WorkerLaunch {
    static constexpr const char* kWorkerName = "pavlune-sandbox-worker";

    // Empty: the worker program beside the application's executable.
    QString program;
    QStringList arguments;
    // Counted from the moment the worker has started.
    std::chrono::milliseconds watchdog{5000};

    QString programPath() const;
};

// One sandbox operation in one worker process. The request goes to the worker's standard input as
// one JSON line; the first line on its standard output is the one reply that counts. The worker is
// killed as soon as the outcome is known, or when the watchdog fires first, and is gone (reaped)
// before `run` returns, so nothing of it outlives the operation.
class SandboxWorkerRun : public QObject {
    Q_OBJECT
public:
    explicit SandboxWorkerRun(WorkerLaunch launch);

    // The worker's SandboxResult. Throws RefusalError for a refusal the worker sends back, for a
    // reply that is not a map ("bad-message") and at the watchdog ("timeout"); a worker that cannot
    // be started throws std::runtime_error.
    QCoro::Task<SandboxResult> run(Json request);

signals:
    void startDecided();
    void settled();

private:
    void onOutput();
    void onFinished();
    void settle(bool timedOut);
    QCoro::Task<> cleanUp();
    SandboxResult outcome() const;

    WorkerLaunch _launch;
    QProcess _process;
    QTimer _watchdog;
    QByteArray _output;
    bool _settled = false;
    bool _timedOut = false;
};

}  // namespace pavlune
