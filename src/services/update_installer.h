#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <functional>

namespace pavlune {

// The program an update replaces.
struct InstallTarget {
    QString programPath;  // empty: this program
    qint64 pid = 0;       // 0: this process
    // How long the script waits for the program to end before it gives up and changes nothing.
    std::chrono::seconds waitBound{120};
    // Ends the program once the script runs; unset: the application quits 2 s later.
    std::function<void()> quit;
};

// Puts an unpacked release in place of the running program: unpacks the release archive into
// "update_new" beside it, then starts a detached shell script ("update.sh" beside the archive) that
// waits until this process has ended, copies the new tree over the program's folder, starts the
// program again and deletes itself. The program then quits.
class UpdateInstaller {
public:
    explicit UpdateInstaller(InstallTarget target = {});

    QString programFolder() const;
    // Why this program cannot replace itself (a folder the user cannot write, as a system
    // package's), or empty.
    QString refusal() const;

    // Throws StateError when the archive cannot be unpacked or the script cannot start.
    QCoro::Task<> apply(QString archive);

    // The script's text. Every path is one quoted shell word.
    static QString script(const QString& scriptPath, const QString& tree, const QString& programFolder,
                          const QString& program, qint64 pid, std::chrono::seconds waitBound);

private:
    InstallTarget _target;
};

}  // namespace pavlune
