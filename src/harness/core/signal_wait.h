#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace pavlune {

namespace detail {

// One wait for one signal. It is the receiver of the wait's connections and owns its timer, so when
// the wait ends it takes along whatever is still queued for it: the emission that came just before
// the time-out fired, or a second emission. (QCoro's qCoro(sender, signal, limit) receives on the
// sender: such a late delivery ran its handler on the awaiter after the coroutine had moved on and
// freed it, and resumed a coroutine that was no longer waiting.)
class SignalWait : public QObject {
public:
    // Resumes the waiter once; later calls do nothing.
    void end(bool signalled) {
        if (!_waiter)
            return;
        _signalled = signalled;
        _timer.stop();
        // The waiter may destroy this wait as it runs: nothing touches it after.
        std::exchange(_waiter, {}).resume();
    }

    // Connects `signal` of `sender` and, with a limit of zero or more, starts the time-out.
    template <typename Sender, typename Signal>
    void start(Sender* sender, Signal signal, std::chrono::milliseconds limit,
               std::coroutine_handle<> waiter) {
        _waiter = waiter;
        // Queued: the waiter runs after the sender's emitting code has returned, and may delete it.
        QObject::connect(
            sender, signal, this, [this] { end(true); }, Qt::QueuedConnection);
        // A sender gone never resumes the waiter, not even with an emission still queued: the waiter
        // may use it, and its owner may be going with it.
        QObject::connect(sender, &QObject::destroyed, this, [this] {
            _waiter = {};
            _timer.stop();
        });
        if (limit.count() >= 0) {
            _timer.setSingleShot(true);
            QObject::connect(&_timer, &QTimer::timeout, this, [this] { end(false); });
            _timer.start(limit);
        }
    }

    bool signalled() const { return _signalled; }

private:
    QTimer _timer;
    std::coroutine_handle<> _waiter;
    bool _signalled = false;
};

template <typename Sender, typename Signal>
class SignalAwaiter {
public:
    SignalAwaiter(Sender* sender, Signal signal, std::chrono::milliseconds limit)
        : _sender(sender), _signal(signal), _limit(limit) {}

    bool await_ready() const noexcept { return _sender == nullptr; }
    void await_suspend(std::coroutine_handle<> waiter) {
        _wait = std::make_unique<SignalWait>();
        _wait->start(_sender, _signal, _limit, waiter);
    }
    bool await_resume() const noexcept { return _wait && _wait->signalled(); }

private:
    Sender* _sender;
    Signal _signal;
    std::chrono::milliseconds _limit;
    std::unique_ptr<SignalWait> _wait;
};

}  // namespace detail

// Waits on the event loop for the next emission of `signal` by `sender`, at most `limit` (without one
// when negative); answers whether the signal came. The waiter resumes from the event loop, never from
// inside the emission, and at most once: an emission still queued when the wait ended is dropped. A
// sender destroyed during the wait leaves its waiter waiting, even when it had emitted the signal. Used with
// co_await, at once (the wait is made when it is awaited).
template <typename Sender, typename Signal>
[[nodiscard]] detail::SignalAwaiter<Sender, Signal> signalWithin(
    Sender* sender, Signal signal, std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) {
    return detail::SignalAwaiter<Sender, Signal>(sender, signal, limit);
}

}  // namespace pavlune
