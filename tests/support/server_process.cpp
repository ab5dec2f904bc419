/*
 * Starts a server program and polls a caller's check until it holds, the process ends or the
 * attempts run out. On failure the output is saved first, then the process is stopped and the tail
 * of that output returned.
 */
#include "support/server_process.h"

#include "support/test_support.h"

namespace pavlune::test {

QString ServerProcess::start(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment, const std::function<bool()>& ready,
                             const QString& name) {
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(program, arguments);
    if (!_process.waitForStarted(10000))
        return name + QStringLiteral(" did not start: ") + _process.errorString();
    // 120 attempts with 250 ms between them give about 30 seconds, plus whatever ready() itself
    // takes.
    for (int attempt = 0; attempt < 120; ++attempt) {
        if (ready())
            return {};
        if (_process.state() != QProcess::Running)
            break;
        // Spinning keeps Qt events flowing while the test waits.
        spin(std::chrono::milliseconds(250));
    }
    _log = QString::fromUtf8(_process.readAll());
    stop();
    return name + QStringLiteral(" did not come up: ") + _log.right(2000);
}

void stopServer(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString installedFolder(const char* variable, const QString& configured) {
    const QString fromEnvironment = qEnvironmentVariable(variable);
    // A variable set to an empty string counts as unset.
    return fromEnvironment.isEmpty() ? configured : fromEnvironment;
}

}  // namespace pavlune::test
