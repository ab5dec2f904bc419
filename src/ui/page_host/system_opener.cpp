/*
 * Opens local paths by running xdg-open as a child process awaited on the event loop, and links
 * through QDesktopServices. openPath reduces the outcome of openPathTold to a bool. Each way an
 * opening can fail leaves the fields after it at their defaults, so opened() is true only after a
 * normal exit with status 0.
 */
#include "ui/page_host/system_opener.h"

#include <qcoro/qcoroprocess.h>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <memory>

namespace pavlune {

QCoro::Task<bool> SystemOpener::openPath(QString path, std::chrono::milliseconds limit) {
    const OpenOutcome outcome = co_await openPathTold(std::move(path), limit);
    co_return outcome.opened();
}

QCoro::Task<OpenOutcome> SystemOpener::openPathTold(QString path, std::chrono::milliseconds limit) {
    constexpr qint64 kErrorCap = 64 * 1024;
    OpenOutcome outcome;
    if (path.isEmpty()) {
        outcome.error = QStringLiteral("empty path");
        co_return outcome;
    }
    const QStringList arguments{QFileInfo(path).absoluteFilePath()};
    auto process = std::make_unique<QProcess>();
    // Input and output go nowhere; standard error stays a pipe because it is read below.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    outcome.started = co_await qCoro(*process).start(QStringLiteral("xdg-open"), arguments);
    if (!outcome.started) {
        outcome.error = process->errorString();
        co_return outcome;
    }
    outcome.finished = co_await qCoro(*process).waitForFinished(limit);
    if (!outcome.finished) {
        // Destroying a QProcess that still runs would block until it ends, so it is killed and
        // awaited first.
        process->kill();
        // Reaped without blocking the loop; a killed process ends at once.
        co_await qCoro(*process).waitForFinished(std::chrono::seconds(1));
        // Dividing by 1000.0 keeps fractions: 1500 ms reads 1.5 s, the default 10000 ms reads 10
        // s.
        outcome.error = QStringLiteral("no answer within %1 s").arg(limit.count() / 1000.0);
        co_return outcome;
    }
    outcome.standardError = QString::fromLocal8Bit(process->readAllStandardError().left(kErrorCap)).trimmed();
    // A crashed process has no meaningful exit code; -1 keeps it from passing as success.
    outcome.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    co_return outcome;
}

bool SystemOpener::openUrl(const QUrl& url) {
    if (!url.isValid() || url.isRelative())
        return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace pavlune
