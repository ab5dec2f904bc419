#include "agent/sandbox/sandbox_worker.h"

#include <qcoro/qcoroprocess.h>
#include <QCoreApplication>
#include <stdexcept>

#include "harness/core/signal_wait.h"
#include "harness/shell/system_shell.h"

namespace pavlune {

QString WorkerLaunch::programPath() const {
    return program.isEmpty() ? QCoreApplication::applicationDirPath() + "/" + kWorkerName : program;
}

SandboxWorker::SandboxWorker(WorkerLaunch launch) : _launch(std::move(launch)) {
    _watchdog.setSingleShot(true);
    connect(&_watchdog, &QTimer::timeout, this, [this] { settle(true); });
    connect(&_process, &QProcess::readyReadStandardOutput, this, &SandboxWorker::onOutput);
    connect(&_process, &QProcess::finished, this, &SandboxWorker::onFinished);
}

SandboxWorker::~SandboxWorker() {
    _process.disconnect(this);
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QCoro::Task<> SandboxWorker::start() {
    _process.setProgram(_launch.programPath());
    _process.setArguments(_launch.arguments);
    _process.setStandardErrorFile(QProcess::nullDevice());
    _process.start(QIODevice::ReadWrite);
    const bool running = co_await SystemShell::started(&_process);
    if (!running) {
        throw std::runtime_error(
            u8("沙箱执行体无法启动：" + _process.program() + "（" + _process.errorString() + "）"));
    }
}

bool SandboxWorker::isIdle() {
    return !_busy && _process.state() == QProcess::Running && _output.isEmpty() &&
           _process.bytesAvailable() == 0;
}

QCoro::Task<SandboxResult> SandboxWorker::run(Json request) {
    _busy = true;
    _settled = false;
    _timedOut = false;
    _output.clear();
    // The watchdog counts from here: the time the worker takes to start is not the operation's.
    _watchdog.start(_launch.watchdog);
    const std::string line = dumpLenient(request) + "\n";
    _process.write(line.data(), qint64(line.size()));
    if (!_settled)
        co_await signalWithin(this, &SandboxWorker::settled);

    const qsizetype newline = _output.indexOf('\n');
    const QByteArray reply = newline < 0 ? _output : _output.left(newline);
    _output.remove(0, newline < 0 ? _output.size() : newline + 1);
    // A worker that overran, died or wrote more than its one reply is not trusted with another.
    if (_timedOut || newline < 0 || !_output.isEmpty())
        co_await end();
    _busy = false;
    co_return outcome(reply);
}

void SandboxWorker::onOutput() {
    const QByteArray chunk = _process.readAllStandardOutput();
    _output += chunk;
    if (_busy && chunk.contains('\n'))
        settle(false);
}

// A worker that ends without a full line has replied with whatever it wrote, possibly nothing.
void SandboxWorker::onFinished() {
    _output += _process.readAllStandardOutput();
    settle(false);
}

// Only the first outcome of an operation counts: a reply after the watchdog, or the watchdog after
// a reply, is ignored.
void SandboxWorker::settle(bool timedOut) {
    if (!_busy || _settled)
        return;
    _settled = true;
    _timedOut = timedOut;
    _watchdog.stop();
    emit settled();
}

// Ends the worker without letting it finish its work and waits until it is reaped.
QCoro::Task<> SandboxWorker::end() {
    _watchdog.stop();
    if (_process.state() == QProcess::NotRunning)
        co_return;
    _process.kill();
    co_await qCoro(_process).waitForFinished(std::chrono::seconds(5));
}

SandboxResult SandboxWorker::outcome(const QByteArray& line) const {
    if (_timedOut)
        throw RefusalError("timeout", "沙箱执行超时（5s 看门狗），已终止执行体。");
    const Json reply = parseJsonOrDiscarded(line);
    if (!reply.is_object())
        throw RefusalError("bad-message", "沙箱返回了无法解析的消息");
    if (valueAt(reply, "refusal") == Json(true))
        throw RefusalError::fromJson(reply);
    return SandboxResult::fromJson(reply);
}

}  // namespace pavlune
