#include "harness/tools/cancel_token.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <vector>

#include "harness/core/async.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"

namespace pavlune {

struct CancelToken::State {
    bool cancelled = false;
    std::optional<QString> reason;
    std::vector<std::function<void()>> callbacks;
    // The one signal every waiter listens to, made on the first wait and fired by one callback.
    std::shared_ptr<detail::Settled> latch;
};

namespace {

// The callback that wakes every waiter on `latch` (made here, outside the coroutine that keeps it:
// clang-tidy 16 reads a closure copied inside a coroutine as a reference parameter).
std::function<void()> firing(std::shared_ptr<detail::Settled> latch) {
    return [latch] { emit latch->done(); };
}

// Runs `callback` as its own event after the current step. A failing callback is reported and
// does not reach the event loop, where an exception would end the process.
void runLater(std::function<void()> callback) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [callback = std::move(callback)] {
            try {
                callback();
            } catch (...) {
                qCWarning(lcTools).noquote() << "cancel callback failed:" << currentErrorText();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

CancelledException::CancelledException(std::optional<QString> reason)
    : std::runtime_error(reason ? ("CancelledException: " + *reason).toStdString() : "CancelledException"),
      _reason(std::move(reason)) {}

CancelToken::CancelToken() : _state(std::make_shared<State>()) {}

bool CancelToken::cancelled() const {
    return _state->cancelled;
}

std::optional<QString> CancelToken::reason() const {
    return _state->reason;
}

void CancelToken::throwIfCancelled() const {
    if (_state->cancelled)
        throw CancelledException(_state->reason);
}

void CancelToken::onCancel(std::function<void()> callback) const {
    if (_state->cancelled) {
        callback();
        return;
    }
    _state->callbacks.push_back(std::move(callback));
}

QCoro::Task<> CancelToken::whenCancelled() const {
    co_await _waitForCancel(_state, std::chrono::milliseconds(-1));
}

QCoro::Task<bool> CancelToken::sleepUnlessCancelled(std::chrono::milliseconds delay) const {
    co_return co_await _waitForCancel(_state, delay);
}

// Holds the state itself, not the handle, so the wait outlives the token object it was asked of.
QCoro::Task<bool> CancelToken::_waitForCancel(std::shared_ptr<State> state, std::chrono::milliseconds limit) {
    if (state->cancelled)
        co_return true;
    if (!state->latch) {
        auto latch = std::make_shared<detail::Settled>();
        state->latch = latch;
        state->callbacks.push_back(firing(latch));
    }
    const std::shared_ptr<detail::Settled> latch = state->latch;
    co_await signalWithin(latch.get(), &detail::Settled::done, limit);
    co_return state->cancelled;
}

void CancelTokenSource::cancel(std::optional<QString> reason) {
    CancelToken::State& state = *_token._state;
    if (state.cancelled)
        return;
    state.cancelled = true;
    state.reason = std::move(reason);
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(state.callbacks);
    for (auto& callback : callbacks)
        runLater(std::move(callback));
}

}  // namespace pavlune
