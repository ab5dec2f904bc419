#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

namespace pavlune {

// Long-running local servers may leave processes of their own behind, and a daemon that forks twice
// and calls setsid() leaves the process group and session that `SystemShell::killGroup` reaches.
// Such a server is started under the reaper program "pavlune-reaper" from the application's folder,
// a child subreaper that adopts every descendant orphaned on the way and kills them all when the
// server ends or when it is stopped. (The application itself cannot be the subreaper: adopting is a
// property of the whole process and would make it the parent of every orphan of every child.)
class ProcessReaper {
public:
    static constexpr const char* kProgramName = "pavlune-reaper";

    // The reaper program's path: beside the application's own.
    static QString program();

    // Sets `process` up as `SystemShell::prepareProgram` does, with the reaper between it and
    // `program`. Without the reaper program (a partial install) the server is started directly, and
    // only its process group is reached.
    static void prepare(QProcess& process, const QString& program, const QStringList& arguments,
                        const QString& workDir, const QProcessEnvironment& environment);

    // Ends the process and everything below it, and reaps it, waiting at most `limit`.
    static void stop(QProcess& process, std::chrono::milliseconds limit);
};

}  // namespace pavlune
