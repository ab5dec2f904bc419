/*
 * Runs a page's action as a coroutine between setting and clearing its busy flag, turning whatever
 * it throws into a failure text.
 */
#include "ui/page_host/action_guard.h"

#include "harness/core/error_text.h"

namespace pavlune {

ActionGuard::ActionGuard(Lifeline::Watch page, std::function<void()> busyChanged,
                         std::function<void(const QString&)> showFailure)
    : _page(std::move(page)), _busyChanged(std::move(busyChanged)), _showFailure(std::move(showFailure)) {}

QCoro::Task<bool> ActionGuard::run(QString failText, Action action, QString key) {
    // Calls without a key share the null key, so they exclude one another.
    if (!_page.alive() || _busy.contains(key))
        co_return false;
    // Only locals after the wait: the guard goes with its page.
    const Lifeline::Watch page = _page;
    _set(key, true);
    QString failure;
    try {
        co_await action();
    } catch (...) {
        failure = currentErrorText();
    }
    if (!page.alive())
        co_return false;
    // Cleared before the failure is shown, so the callback already finds the key free.
    _set(key, false);
    // Null means nothing was caught; an empty but non-null message still counts as a failure.
    if (failure.isNull())
        co_return true;
    _showFailure(failText + failure);
    co_return false;
}

void ActionGuard::_set(const QString& key, bool busy) {
    if (busy)
        _busy.insert(key);
    else
        _busy.remove(key);
    if (_busyChanged)
        _busyChanged();
}

}  // namespace pavlune
