#include "harness/shell/shell_end_marker.h"

#include <QRandomGenerator>

#include "harness/core/time_util.h"

namespace pavlune {

QString ShellEndMarker::newMarker() {
    QString random;
    for (int i = 0; i < 4; ++i)
        random += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
    return QStringLiteral("__PVA_END_") + QString::number(nowMicros()) + "_" + random + "__";
}

QString ShellEndMarker::shellQuote(const QString& text) {
    QString inner = text;
    inner.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return "'" + inner + "'";
}

WrappedCommand ShellEndMarker::wrap(const QString& command, const QString& dirOperand) {
    const QString marker = newMarker();
    const QString script = "cd " + dirOperand + " 2>/dev/null; " + command + "\n__rc=$?; printf \"\\n" +
                           marker + "%s" + marker + "$__rc\\n\" \"$(pwd -P 2>/dev/null)\"; exit $__rc";
    return {script, marker};
}

ShellResult ShellEndMarker::unwrap(const QString& out, const QString& err, int transportCode,
                                   const QString& cwd, const QString& marker) {
    QString output = out;
    int code = transportCode;
    QString dir = cwd;
    const qsizetype first = out.indexOf(marker);
    const qsizetype last = out.lastIndexOf(marker);
    if (first >= 0 && first < last) {
        output = out.left(first);
        bool parsed = false;
        const int reported = out.mid(last + marker.size()).trimmed().toInt(&parsed);
        if (parsed)
            code = reported;
        const QString reportedDir = out.mid(first + marker.size(), last - first - marker.size()).trimmed();
        if (!reportedDir.isEmpty())
            dir = reportedDir;
    }
    if (!err.isEmpty())
        output += "\n" + err;
    return ShellResult::ofExit(output, code, dir);
}

}  // namespace pavlune
