#include "ui/page_host/system_opener.h"

#include <qcoro/qcoroprocess.h>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <memory>

namespace pavlune {

QCoro::Task<bool> SystemOpener::openPath(QString path, std::chrono::milliseconds limit) {
    if (path.isEmpty())
        co_return false;
    const QStringList arguments{QFileInfo(path).absoluteFilePath()};
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    const bool started = co_await qCoro(*process).start(QStringLiteral("xdg-open"), arguments);
    if (!started)
        co_return false;
    const bool finished = co_await qCoro(*process).waitForFinished(limit);
    if (!finished) {
        process->kill();
        // Reaped without blocking the loop; a killed process ends at once.
        co_await qCoro(*process).waitForFinished(std::chrono::seconds(1));
        co_return false;
    }
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

bool SystemOpener::openUrl(const QUrl& url) {
    if (!url.isValid() || url.isRelative())
        return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace pavlune
