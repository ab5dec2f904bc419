#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "harness/core/signal_wait.h"

namespace pavlune {

// A wait that ran past its limit. The awaited work itself is not stopped.
class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

namespace detail {

// Tells a waiter that a detached task has settled (QObject signals cannot live in a template).
class Settled : public QObject {
    Q_OBJECT
signals:
    void done();
};

template <typename T>
struct Outcome {
    Settled signal;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

// Runs `task` to its end whoever still waits, and records how it ended in `outcome`.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    emit outcome->signal.done();
}

}  // namespace detail

// Lets a coroutine that runs on after its starter returned notice that the starter's owner is gone.
// The owner keeps a Lifeline as its last member; the coroutine keeps a Watch and checks it after each
// wait that can end after the owner's destructor (work on the thread pool, a timer).
class Lifeline {
public:
    class Watch {
    public:
        bool alive() const { return !_token.expired(); }

    private:
        friend class Lifeline;
        explicit Watch(std::weak_ptr<const bool> token) : _token(std::move(token)) {}
        std::weak_ptr<const bool> _token;
    };

    Watch watch() const { return Watch(_token); }
    // For an owner whose destructor does work that can resume its coroutines (closing what they
    // wait on): they then see it gone already.
    void end() { _token.reset(); }

private:
    std::shared_ptr<const bool> _token = std::make_shared<const bool>(true);
};

// Waits for `task` at most `limit`. When the limit passes first the caller gets a TimeoutError and the
// task goes on to its end on the event loop; its result is then dropped. The task's own failure
// reaches the caller unchanged.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString what = {}) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::settle(std::move(task), outcome);  // eager: runs until its first wait
    if (!outcome->done) {
        co_await signalWithin(&outcome->signal, &detail::Settled::done, limit);
    }
    if (!outcome->done) {
        throw TimeoutError(what.isEmpty() ? QStringLiteral("操作超时") : what);
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome->value);
    }
}

// The value of `task`, or nothing when `limit` passes first (the task goes on to its end, as with
// withTimeout). The task's own failure reaches the caller unchanged.
template <typename T>
QCoro::Task<std::optional<T>> valueWithin(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    try {
        co_return co_await withTimeout(std::move(task), limit);
    } catch (const TimeoutError&) {
        co_return std::nullopt;
    }
}

}  // namespace pavlune
