#pragma once

#include <qcoro/qcorotask.h>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace pavlune {

// What a child left when it ended: its exit code and its two outputs, each kept up to the cap the
// caller gave; `cut` when either output went past it (the rest was read and dropped).
struct ProcessEnd {
    int code = 0;
    QByteArray out;
    QByteArray err;
    bool cut = false;
};

// The platform's local command interpreter and the process handling every local child shares:
// "/bin/sh -c" on POSIX systems, "cmd.exe /c" on Windows.
class SystemShell {
public:
    // The exit code of a child killed at its time limit, as `timeout` reports it.
    static constexpr int kTimedOutCode = 124;

    // The interpreter's full path.
    static QString program();

    // Sets `process` up to run `command` through `program` (the platform's interpreter when empty)
    // in `workDir` with `environment`. On POSIX systems the child leads a process group of its own,
    // so `killGroup` reaches everything the command started, and `arguments` become the command's
    // positional parameters ($1, $2, ...) as they are, never read as shell text.
    static void prepare(QProcess& process, const QString& command, const QString& workDir,
                        const QProcessEnvironment& environment, const QString& program = {},
                        const QStringList& arguments = {});

    // Sets `process` up to run `program` itself with `arguments`, in `workDir` with exactly
    // `environment`; on POSIX systems in a process group of its own, as `prepare` does.
    static void prepareProgram(QProcess& process, const QString& program, const QStringList& arguments,
                               const QString& workDir, const QProcessEnvironment& environment);

    // What a child of the sandbox sees: only HOME (the sandbox folder), TERM, LANG, PS1 and PATH, so
    // the application's own variables (keys, tokens) never reach commands the agent runs.
    static QProcessEnvironment environment(const QString& home);

    // Kills the child and everything in its process group by force. No effect once it has exited.
    static void killGroup(QProcess& process);

    // Completes when the child has started (true) or failed to start (false).
    static QCoro::Task<bool> started(QProcess* process);

    // Completes when the child has exited (true) or `limit` has passed first (false).
    static QCoro::Task<bool> finished(QProcess* process, std::chrono::milliseconds limit);

    // Waits for the started child, which reads end-of-input (nobody types into it). At `limit` its
    // whole process group is killed, the code is kTimedOutCode and the output is collected for at
    // most `drain` more; a child that outlives even the kill deletes itself when it ends. Each output
    // is read as it comes and kept up to `cap` bytes (0: all of it), so a command that prints
    // without end holds only that much memory.
    static QCoro::Task<ProcessEnd> runToEnd(std::unique_ptr<QProcess> process,
                                            std::chrono::milliseconds limit, std::chrono::milliseconds drain,
                                            qint64 cap = 0);

    // The exit code as a shell reports it: a child ended by a signal gives 128 + the signal.
    static int exitCodeOf(const QProcess& process);
};

}  // namespace pavlune
