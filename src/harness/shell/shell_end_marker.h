#pragma once

#include <QString>

#include "harness/shell/shell_result.h"

namespace pavlune {

// A command wrapped so that the shell reports, at the end of its output, the command's exit status
// and the folder it ended in; `marker` frames that report.
struct WrappedCommand {
    QString script;
    QString marker;
};

// What the script does when it cannot change to its folder: run the command where the shell
// started, or run nothing and report that the folder is missing.
enum class MissingFolder { runInStart, refuse };

// The end-marker script of the runners that reach a POSIX shell only through its output (the SSH
// host, the Linux userland): wrap the command, run the script, unwrap the output.
class ShellEndMarker {
public:
    // A fresh marker: "__PVA_END_", the time in microseconds, "_", 128 random bits in hex, "__". The
    // random part keeps a command's own output from forging the report.
    static QString newMarker();

    // One POSIX shell word holding `text` exactly: single quotes, each inner ' written as '\''.
    static QString shellQuote(const QString& text);

    // The script: change to `dirOperand` (already a shell word, or a bare "~"), run the command,
    // then print the report. The report starts on a line of its own, so a command that ends in a
    // comment cannot swallow it.
    static WrappedCommand wrap(const QString& command, const QString& dirOperand,
                               MissingFolder missing = MissingFolder::runInStart);

    // Cuts the report off `out` and builds the result: the reported status and folder when both
    // markers are there, else `transportCode` and `cwd`. Standard error follows the whole output.
    // A refused folder answers a failure that names `cwd`, in the folder the shell started in.
    static ShellResult unwrap(const QString& out, const QString& err, int transportCode, const QString& cwd,
                              const QString& marker);
};

}  // namespace pavlune
