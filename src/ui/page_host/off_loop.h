#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace pavlune {

namespace detail {

// What one piece of pool work gave back: its value, or the exception it threw (any type: Qt's
// pool itself passes on only QException).
template <typename T>
struct OffLoopOutcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
};

template <typename Work, typename... Args>
OffLoopOutcome<std::invoke_result_t<Work, Args...>> runCaught(Work work, Args... args) {
    using T = std::invoke_result_t<Work, Args...>;
    OffLoopOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            std::invoke(work, args...);
        else
            outcome.value.emplace(std::invoke(work, args...));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

}  // namespace detail

// Runs blocking work (a file read whole, a parse, a blocking client call) on Qt's thread pool as
// `work(args...)` and resumes the caller on the event loop with its answer; what it throws is
// thrown at the caller. The arguments are copies and `work` touches nothing else: the loop runs on
// meanwhile. (A coroutine hands a plain function and its values, not a closure that captures them.)
template <typename Work, typename... Args>
QCoro::Task<std::invoke_result_t<Work, Args...>> offLoop(Work work, Args... args) {
    using T = std::invoke_result_t<Work, Args...>;
    detail::OffLoopOutcome<T> outcome =
        co_await QtConcurrent::run(&detail::runCaught<Work, Args...>, std::move(work), std::move(args)...);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

}  // namespace pavlune
