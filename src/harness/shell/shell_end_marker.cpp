/*
 * Wraps a shell command so that its exit code and final folder can be read back from its output.
 * `wrap` makes a script that enters the folder, runs the command and prints marker, folder,
 * marker, status; `unwrap` needs the same marker to cut that report off again. Without a complete
 * report, the transport's code and the caller's folder stand.
 */
#include "harness/shell/shell_end_marker.h"

#include <QRandomGenerator>

#include "harness/core/time_util.h"

namespace pavlune {

QString ShellEndMarker::newMarker() {
    QString random;
    // Padding gives each number eight hex digits (1f becomes 0000001f), so the random part is
    // always 32 long.
    for (int i = 0; i < 4; ++i)
        random += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
    return QStringLiteral("__PVA_END_") + QString::number(nowMicros()) + "_" + random + "__";
}

QString ShellEndMarker::shellQuote(const QString& text) {
    QString inner = text;
    // A single-quoted text cannot hold a quote, so each one closes it, adds an escaped quote and
    // reopens it: it's becomes 'it'\''s'.
    inner.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return "'" + inner + "'";
}

namespace {

// The report's status when the command was not run because its folder could not be entered.
const QString kFolderRefused = QStringLiteral("nofolder");

// The printf command that prints the report, with `status` as shell text.
QString report(const QString& marker, const QString& status) {
    // The leading newline puts the report on its own line even when the command's output does not
    // end with one.
    return "printf \"\\n" + marker + "%s" + marker + status + "\\n\" \"$(pwd -P 2>/dev/null)\"";
}

}  // namespace

WrappedCommand ShellEndMarker::wrap(const QString& command, const QString& dirOperand, MissingFolder missing) {
    const QString marker = newMarker();
    const QString enter = "cd " + dirOperand + " 2>/dev/null";
    const QString guard = missing == MissingFolder::refuse
                              ? " || { " + report(marker, kFolderRefused) + "; exit 1; }; "
                              : QStringLiteral("; ");
    // The newline before `__rc` keeps a trailing comment in the command from swallowing the
    // report. `$?` must be saved first, since printf replaces it.
    const QString script =
        enter + guard + command + "\n__rc=$?; " + report(marker, QStringLiteral("$__rc")) + "; exit $__rc";
    return {script, marker};
}

ShellResult ShellEndMarker::unwrap(const QString& out, const QString& err, int transportCode,
                                   const QString& cwd, const QString& marker) {
    QString output = out;
    int code = transportCode;
    QString dir = cwd;
    const qsizetype first = out.indexOf(marker);
    const qsizetype last = out.lastIndexOf(marker);
    // A command that calls `exit` itself never reaches the report, so no marker is found. With
    // marker M, "hi\nM/tmpM3\n" gives output "hi\n", folder /tmp and code 3.
    if (first >= 0 && first < last) {
        output = out.left(first);
        const QString status = out.mid(last + marker.size()).trimmed();
        bool parsed = false;
        const int reported = status.toInt(&parsed);
        if (parsed)
            code = reported;
        const QString reportedDir = out.mid(first + marker.size(), last - first - marker.size()).trimmed();
        if (!reportedDir.isEmpty())
            dir = reportedDir;
        if (status == kFolderRefused) {
            ShellResult refused;
            refused.error = QStringLiteral("目录不存在或无法进入：") + cwd + QStringLiteral("（命令未执行）");
            refused.cwd = dir;
            return refused;
        }
    }
    if (!err.isEmpty())
        output += "\n" + err;
    return ShellResult::ofExit(output, code, dir);
}

}  // namespace pavlune
