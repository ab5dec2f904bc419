/*
 * Starts a server under the reaper program when that program is executable, and directly
 * otherwise, then stops it in the way that fits how it was started. `prepare` leaves its choice in
 * the process's own program path, so `stop` needs no flag and compares that path with `program()`.
 * SystemShell does the rest of the set-up and the group kill.
 */
#include "harness/shell/process_reaper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <csignal>

#include "harness/shell/system_shell.h"

namespace pavlune {

namespace {

Q_LOGGING_CATEGORY(reaperLog, "pavlune.shell")

bool reaped(const QProcess& process) {
    return process.program() == ProcessReaper::program();
}

}  // namespace

QString ProcessReaper::program() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgramName);
}

void ProcessReaper::prepare(QProcess& process, const QString& program, const QStringList& arguments,
                            const QString& workDir, const QProcessEnvironment& environment) {
#ifndef Q_OS_WIN
    const QString reaper = ProcessReaper::program();
    if (QFileInfo(reaper).isExecutable()) {
        // The server becomes the reaper's first argument: `srv -p 1` is started as `pavlune-reaper
        // srv -p 1`.
        SystemShell::prepareProgram(process, reaper, QStringList{program} + arguments, workDir, environment);
        return;
    }
    qCWarning(reaperLog) << "no" << reaper << ": processes that" << program << "daemonises may outlive it";
#endif
    SystemShell::prepareProgram(process, program, arguments, workDir, environment);
}

void ProcessReaper::stop(QProcess& process, std::chrono::milliseconds limit) {
    if (process.state() == QProcess::NotRunning)
        return;
#ifndef Q_OS_WIN
    const qint64 pid = process.processId();
    if (reaped(process) && pid > 0) {
        // Asked, the reaper kills what is below it and ends; killed, it could not.
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        // A reaper still running after `limit` falls through to the group kill.
        if (process.waitForFinished(int(limit.count())))
            return;
    }
#endif
    SystemShell::killGroup(process);
    process.waitForFinished(int(limit.count()));
}

}  // namespace pavlune
