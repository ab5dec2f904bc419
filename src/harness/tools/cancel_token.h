#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pavlune {

// A stop requested through a CancelToken; its text is "CancelledException" and, when a reason was
// given, ": " and the reason.
class CancelledException : public std::runtime_error {
public:
    explicit CancelledException(std::optional<QString> reason = std::nullopt);
    const std::optional<QString>& reason() const { return _reason; }

private:
    std::optional<QString> _reason;
};

// The worker's side of a cooperative cancellation: a cheap handle that shares its state with the
// source that made it. It is cancelled at most once and stays cancelled.
class CancelToken {
public:
    bool cancelled() const;
    // The reason given to the first cancellation; absent before it and when none was given.
    std::optional<QString> reason() const;

    // Throws CancelledException once the token is cancelled.
    void throwIfCancelled() const;

    // Calls `callback` once the token is cancelled: later on the event loop when it is cancelled
    // afterwards, at once when it already is.
    void onCancel(std::function<void()> callback) const;

    // Completes when the token is cancelled (at once when it already is).
    QCoro::Task<> whenCancelled() const;

    // Waits `delay`, ending early when the token is cancelled; answers whether it is cancelled.
    // Loops sleep through this so that a cancellation wakes them.
    QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds delay) const;

private:
    friend class CancelTokenSource;
    struct State;
    CancelToken();
    static QCoro::Task<bool> _waitForCancel(std::shared_ptr<State> state, std::chrono::milliseconds limit);

    std::shared_ptr<State> _state;
};

// The owner's side: makes one token and cancels it.
class CancelTokenSource {
public:
    CancelTokenSource() = default;

    const CancelToken& token() const { return _token; }

    // The first call marks the token cancelled with `reason` and queues every waiting callback, in
    // registration order, each as its own event; none runs before this call returns. Later calls do
    // nothing.
    void cancel(std::optional<QString> reason = std::nullopt);

private:
    CancelToken _token;
};

}  // namespace pavlune
