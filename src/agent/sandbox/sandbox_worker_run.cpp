#include "agent/sandbox/sandbox_worker_run.h"

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <QCoreApplication>
#include <stdexcept>

namespace pavlune {

QString WorkerLaunch::programPath() const {
    return program.isEmpty() ? QCoreApplication::applicationDirPath() + "/" + kWorkerName : program;
}

SandboxWorkerRun::SandboxWorkerRun(WorkerLaunch launch) : _launch(std::move(launch)) {
    _watchdog.setSingleShot(true);
    connect(&_watchdog, &QTimer::timeout, this, [this] { settle(true); });
    connect(&_process, &QProcess::readyReadStandardOutput, this, &SandboxWorkerRun::onOutput);
    connect(&_process, &QProcess::finished, this, &SandboxWorkerRun::onFinished);
    connect(&_process, &QProcess::started, this, &SandboxWorkerRun::startDecided);
    connect(&_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit startDecided();
    });
}

QCoro::Task<SandboxResult> SandboxWorkerRun::run(Json request) {
    _process.setProgram(_launch.programPath());
    _process.setArguments(_launch.arguments);
    _process.setStandardErrorFile(QProcess::nullDevice());
    _process.start(QIODevice::ReadWrite);
    if (_process.state() == QProcess::Starting)
        co_await qCoro(this, &SandboxWorkerRun::startDecided);
    if (_process.error() == QProcess::FailedToStart) {
        throw std::runtime_error(
            u8("沙箱执行体无法启动：" + _process.program() + "（" + _process.errorString() + "）"));
    }
    // The watchdog counts from here: the time the worker takes to start is not the operation's.
    _watchdog.start(_launch.watchdog);
    const std::string line = dumpLenient(request) + "\n";
    _process.write(line.data(), qint64(line.size()));
    _process.closeWriteChannel();
    if (!_settled)
        co_await qCoro(this, &SandboxWorkerRun::settled);
    co_await cleanUp();
    co_return outcome();
}

void SandboxWorkerRun::onOutput() {
    const QByteArray chunk = _process.readAllStandardOutput();
    _output += chunk;
    if (chunk.contains('\n'))
        settle(false);
}

// A worker that ends without a full line has replied with whatever it wrote, possibly nothing.
void SandboxWorkerRun::onFinished() {
    _output += _process.readAllStandardOutput();
    settle(false);
}

// Only the first outcome counts: a reply after the watchdog, or the watchdog after a reply, is
// ignored.
void SandboxWorkerRun::settle(bool timedOut) {
    if (_settled)
        return;
    _settled = true;
    _timedOut = timedOut;
    _watchdog.stop();
    emit settled();
}

// Ends the worker without letting it finish its work and waits until it is reaped.
QCoro::Task<> SandboxWorkerRun::cleanUp() {
    _watchdog.stop();
    if (_process.state() == QProcess::NotRunning)
        co_return;
    _process.kill();
    co_await qCoro(_process).waitForFinished(std::chrono::seconds(5));
}

SandboxResult SandboxWorkerRun::outcome() const {
    if (_timedOut)
        throw RefusalError("timeout", "沙箱执行超时（5s 看门狗），已终止执行体。");
    const qsizetype end = _output.indexOf('\n');
    const QByteArray line = end < 0 ? _output : _output.left(end);
    const Json reply = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (!reply.is_object())
        throw RefusalError("bad-message", "沙箱返回了无法解析的消息");
    if (valueAt(reply, "refusal") == Json(true))
        throw RefusalError::fromJson(reply);
    return SandboxResult::fromJson(reply);
}

}  // namespace pavlune
