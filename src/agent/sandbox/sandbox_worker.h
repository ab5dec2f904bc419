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

// How sandbox workers are started and how long one operation may run.
struct WorkerLaunch {
    static constexpr const char* kWorkerName = "pavlune-sandbox-worker";

    // Empty: the worker program beside the application's executable.
    QString program;
    QStringList arguments;
    // Counted from the moment the request is handed to a started worker.
    std::chrono::milliseconds watchdog{5000};

    QString programPath() const;
};

// One worker process that serves sandbox operations one after another. Each request goes to its
// standard input as one JSON line; the next line on its standard output is the one reply that
// counts. A worker that overruns its watchdog, dies, or answers out of turn is killed and reaped
// before the operation returns, and is not used again.
class SandboxWorker : public QObject {
    Q_OBJECT
public:
    explicit SandboxWorker(WorkerLaunch launch);
    ~SandboxWorker() override;

    // Starts the process. Throws std::runtime_error when it cannot be started.
    QCoro::Task<> start();

    // The worker's SandboxResult. Throws RefusalError for a refusal the worker sends back, for a
    // reply that is not a map ("bad-message") and at the watchdog ("timeout").
    QCoro::Task<SandboxResult> run(Json request);

    // Alive, between operations, and with nothing unasked-for on its output.
    bool isIdle();

signals:
    void settled();

private:
    void onOutput();
    void onFinished();
    void settle(bool timedOut);
    QCoro::Task<> end();
    SandboxResult outcome(const QByteArray& line) const;

    WorkerLaunch _launch;
    QProcess _process;
    QTimer _watchdog;
    QByteArray _output;
    bool _busy = false;
    bool _settled = false;
    bool _timedOut = false;
};

}  // namespace pavlune
