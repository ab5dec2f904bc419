/*
 * Replaces the program's own files from an update archive. The copying has to happen after the
 * program has ended, so `apply` unpacks next to the archive, writes a shell script there, starts
 * it detached and asks the program to quit. The script waits for the process to go, copies the new
 * tree over the program folder and starts the program again. `apply` does not consult `refusal`,
 * so a caller has to ask it first.
 */
#include "services/update_installer.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "harness/core/error_text.h"
#include "harness/core/save_file.h"
#include "harness/proot_sandbox/userland_unpacker.h"
#include "harness/shell/shell_end_marker.h"

namespace pavlune {

namespace {

// Matches the script's `sleep 0.2`; change both together or the wait bound no longer comes out in
// seconds.
constexpr int kPollsPerSecond = 5;

QString quoted(const QString& path) {
    return ShellEndMarker::shellQuote(path);
}

// The folder to copy: the archive's one top-level folder when it holds nothing else, else all of it.
QString treeIn(const QString& unpacked) {
    // Hidden and system entries are listed too, so a folder with a dot file beside it counts as
    // two entries and the whole unpacked folder is copied. An empty result means that the archive
    // held nothing.
    const QFileInfoList entries =
        QDir(unpacked).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.size() == 1 && entries[0].isDir() && !entries[0].isSymLink())
        return entries[0].absoluteFilePath();
    return entries.isEmpty() ? QString() : unpacked;
}

}  // namespace

UpdateInstaller::UpdateInstaller(InstallTarget target) : _target(std::move(target)) {
    if (_target.programPath.isEmpty())
        _target.programPath = QCoreApplication::applicationFilePath();
    if (_target.pid == 0)
        _target.pid = QCoreApplication::applicationPid();
    if (!_target.quit) {
        // The delay needs a running event loop; `quit` returns at once and the program ends about
        // two seconds later.
        _target.quit = [] { QTimer::singleShot(std::chrono::seconds(2), qApp, &QCoreApplication::quit); };
    }
}

QString UpdateInstaller::programFolder() const {
    return QFileInfo(_target.programPath).absolutePath();
}

// An empty text means that the update may go ahead.
QString UpdateInstaller::refusal() const {
    const QString folder = programFolder();
    // Files under /usr belong to the package manager even for a user who may write there.
    const bool packaged = folder.startsWith(QLatin1String("/usr/"));
    if (!packaged && ::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        return {};
    return QStringLiteral("程序所在的文件夹（") + folder +
           QStringLiteral("）不能由当前用户改写，应是系统软件包安装的：请通过系统的包管理器更新。");
}

QCoro::Task<> UpdateInstaller::apply(QString archive) {
    const QString ota = QFileInfo(archive).absolutePath();
    const QString unpacked = ota + QStringLiteral("/update_new");
    // Clears what an earlier attempt left, which would otherwise be mixed into the new tree and
    // change what `treeIn` picks.
    QDir(unpacked).removeRecursively();
    co_await UserlandUnpacker::unpack(archive, unpacked, [](qint64, qint64) {});
    const QString tree = treeIn(unpacked);
    if (tree.isEmpty())
        throw StateError(QStringLiteral("更新包中没有任何文件"));
    const QString scriptPath = ota + QStringLiteral("/update.sh");
    const QString text =
        script(scriptPath, tree, programFolder(), _target.programPath, _target.pid, _target.waitBound);
    const QString failure = saveFileWhole(scriptPath, text.toUtf8());
    if (!failure.isEmpty())
        throw StateError(QStringLiteral("无法写入更新脚本：") + failure);
    const QStringList arguments{scriptPath};
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), arguments, ota))
        throw StateError(QStringLiteral("无法启动更新脚本：") + scriptPath);
    // Comes last: a failure above throws and leaves the program running, and the script is already
    // waiting for this process to end.
    _target.quit();
}

QString UpdateInstaller::script(const QString& scriptPath, const QString& tree, const QString& programFolder,
                                const QString& program, qint64 pid, std::chrono::seconds waitBound) {
    // Paths go into the script quoted for the shell, so spaces or quote signs in them do not split
    // or end an argument.
    const QString self = quoted(scriptPath);
    QStringList lines;
    // `kill -0` sends no signal and just tests whether the process exists. With a bound of 60
    // seconds the script allows 300 polls, then deletes itself and exits without copying. The "/."
    // after the tree makes `cp` copy its contents, dot files included, and not the folder itself;
    // files that the new tree lacks stay in place.
    lines << QStringLiteral("#!/bin/sh")
          << QStringLiteral("# Written by pavlune: replaces the program once it has ended.")
          << QStringLiteral("pid=") + QString::number(pid) << QStringLiteral("polls=0")
          << QStringLiteral("while kill -0 \"$pid\" 2>/dev/null; do")
          << QStringLiteral("  polls=$((polls + 1))")
          << QStringLiteral("  if [ \"$polls\" -gt %1 ]; then").arg(waitBound.count() * kPollsPerSecond)
          << QStringLiteral("    rm -f -- ") + self << QStringLiteral("    exit 1") << QStringLiteral("  fi")
          << QStringLiteral("  sleep 0.2") << QStringLiteral("done")
          << QStringLiteral("cp -Rp -- ") + quoted(tree + QStringLiteral("/.")) + QLatin1Char(' ') +
                 quoted(programFolder + QLatin1Char('/'))
          << quoted(program) + QStringLiteral(" >/dev/null 2>&1 &") << QStringLiteral("rm -f -- ") + self;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace pavlune
