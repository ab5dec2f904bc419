#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

namespace pavlune {

// A long-running shell daemon as the QQ sandbox controller sees it: the output it has printed so
// far (read on every status poll), whether it still runs, its exit code once ended, and a kill.
class QqShellProc {
public:
    virtual ~QqShellProc() = default;

    // Everything printed so far on standard output and standard error, in arrival order.
    virtual QString output() const = 0;
    virtual bool running() const = 0;
    // The exit code once the process has ended; nothing before.
    virtual std::optional<int> exitCode() const = 0;
    // Ends the process by force; completes once it has ended. No effect after the end.
    virtual QCoro::Task<> kill() = 0;
};

}  // namespace pavlune
