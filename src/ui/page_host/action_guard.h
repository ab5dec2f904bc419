#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <functional>

#include "harness/core/async.h"

namespace pavlune {

// The busy flags of a page's actions (a save, a download's start, a benchmark): at most one run per
// key at a time, and whatever a run throws, its flag is cleared and the page shows its own fixed
// text followed by the message. The page's watch ends the guard's work when the page closes.
class ActionGuard {
public:
    using Action = std::function<QCoro::Task<>()>;

    // `busyChanged` runs whenever a key's flag changes; `showFailure` gets the whole failure text.
    ActionGuard(Lifeline::Watch page, std::function<void()> busyChanged,
                std::function<void(const QString&)> showFailure);

    bool busy(const QString& key = QString()) const { return _busy.contains(key); }
    bool anyBusy() const { return !_busy.isEmpty(); }

    // Runs `action` under `key` unless a run holds that key already (then nothing starts and the
    // answer is false). A failure clears the flag and shows `failText` + its message; answers
    // whether the action finished without one. Nothing of the page is touched once it closed.
    QCoro::Task<bool> run(QString failText, Action action, QString key = QString());

private:
    void _set(const QString& key, bool busy);

    Lifeline::Watch _page;
    std::function<void()> _busyChanged;
    std::function<void(const QString&)> _showFailure;
    QSet<QString> _busy;
};

}  // namespace pavlune
