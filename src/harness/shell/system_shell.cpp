#include "harness/shell/system_shell.h"

#include <qcoro/qcoroprocess.h>
#include <QDir>

#ifndef Q_OS_WIN
#include <sys/types.h>
#include <unistd.h>
#include <csignal>
#endif

#include "harness/core/signal_wait.h"

namespace pavlune {

QString SystemShell::program() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Windows\\System32\\cmd.exe");
#else
    return QStringLiteral("/bin/sh");
#endif
}

void SystemShell::prepare(QProcess& process, const QString& command, const QString& workDir,
                          const QProcessEnvironment& environment, const QString& program,
                          const QStringList& arguments) {
    const QString interpreter = program.isEmpty() ? SystemShell::program() : program;
#ifdef Q_OS_WIN
    prepareProgram(process, interpreter, {}, workDir, environment);
    // cmd.exe parses its own command line; Qt's argument quoting would change the command.
    process.setNativeArguments(QStringLiteral("/c ") + command);
#else
    QStringList words{QStringLiteral("-c"), command};
    if (!arguments.isEmpty())
        words << QStringLiteral("sh") << arguments;  // "sh" is $0, the name the script sees itself run as
    prepareProgram(process, interpreter, words, workDir, environment);
#endif
}

void SystemShell::prepareProgram(QProcess& process, const QString& program, const QStringList& arguments,
                                 const QString& workDir, const QProcessEnvironment& environment) {
    process.setProgram(program);
    process.setArguments(arguments);
#ifndef Q_OS_WIN
    process.setChildProcessModifier([] { ::setsid(); });
#endif
    process.setWorkingDirectory(workDir);
    process.setProcessEnvironment(environment);
}

QProcessEnvironment SystemShell::environment(const QString& home) {
    const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
#ifdef Q_OS_WIN
    // cmd.exe and most programs do not work without these.
    for (const char* name : {"SystemRoot", "windir", "PATHEXT", "ComSpec"}) {
        if (parent.contains(name))
            env.insert(name, parent.value(name));
    }
    env.insert("PATH", parent.value("PATH"));
#else
    env.insert("PATH", parent.value("PATH", "/usr/local/bin:/usr/bin:/bin"));
#endif
    env.insert("HOME", home);
    env.insert("TERM", "xterm-256color");
    env.insert("LANG", "C.UTF-8");
    env.insert("PS1", "pva@sandbox:\\w$ ");
    return env;
}

void SystemShell::killGroup(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_WIN
    process.kill();
#else
    // While the child is not reaped its pid is still ours, so the group id cannot name a stranger.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    process.kill();
#endif
}

QCoro::Task<bool> SystemShell::started(QProcess* process) {
    // A start that fails never emits started(), so the one change of state out of Starting decides.
    if (process->state() == QProcess::Starting)
        co_await signalWithin(process, &QProcess::stateChanged);
    co_return process->state() == QProcess::Running;
}

QCoro::Task<bool> SystemShell::finished(QProcess* process, std::chrono::milliseconds limit) {
    if (process->state() == QProcess::NotRunning)
        co_return true;
    co_await qCoro(process).waitForFinished(limit);
    co_return process->state() == QProcess::NotRunning;
}

namespace {

// Takes what the child wrote on `channel`, kept up to `cap` bytes in all (0: no cap).
void keepRead(ProcessEnd* end, qint64 cap, QProcess* child, QProcess::ProcessChannel channel) {
    child->setReadChannel(channel);
    QByteArray& kept = channel == QProcess::StandardOutput ? end->out : end->err;
    const QByteArray chunk = child->readAll();
    const qint64 room = cap > 0 ? std::max<qint64>(cap - kept.size(), 0) : chunk.size();
    kept.append(chunk.left(room));
    if (chunk.size() > room)
        end->cut = true;
}

}  // namespace

QCoro::Task<ProcessEnd> SystemShell::runToEnd(std::unique_ptr<QProcess> process,
                                              std::chrono::milliseconds limit,
                                              std::chrono::milliseconds drain, qint64 cap) {
    process->closeWriteChannel();
    ProcessEnd end;
    QProcess* child = process.get();
    {
        // Read as the child writes, so the process never buffers more than one chunk. The guard
        // goes before `end` when the caller drops this task, and takes the connections with it.
        QObject guard;
        ProcessEnd* kept = &end;
        QObject::connect(child, &QProcess::readyReadStandardOutput, &guard,
                         [kept, cap, child] { keepRead(kept, cap, child, QProcess::StandardOutput); });
        QObject::connect(child, &QProcess::readyReadStandardError, &guard,
                         [kept, cap, child] { keepRead(kept, cap, child, QProcess::StandardError); });
        bool gone = co_await finished(child, limit);
        if (gone) {
            end.code = exitCodeOf(*process);
        } else {
            killGroup(*process);
            gone = co_await finished(child, drain);
            end.code = kTimedOutCode;
        }
        keepRead(&end, cap, child, QProcess::StandardOutput);
        keepRead(&end, cap, child, QProcess::StandardError);
        if (!gone) {
            QProcess* stray = process.release();
            QObject::connect(stray, &QProcess::finished, stray, &QObject::deleteLater);
        }
    }
    co_return end;
}

int SystemShell::exitCodeOf(const QProcess& process) {
#ifndef Q_OS_WIN
    if (process.exitStatus() == QProcess::CrashExit)
        return 128 + process.exitCode();
#endif
    return process.exitCode();
}

}  // namespace pavlune
