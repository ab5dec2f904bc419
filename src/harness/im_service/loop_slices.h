#pragma once

#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>

namespace pavlune {

// Runs the work handed to it on the event loop, in the order it was handed, a slice of loop time
// per turn: a burst that arrives at once (a thousand messages read from one socket) is spread over
// loop turns instead of holding the loop for all of it. Work still waiting when it goes goes with it.
class LoopSlices {
public:
    explicit LoopSlices(std::chrono::milliseconds slice = std::chrono::milliseconds(4));
    LoopSlices(const LoopSlices&) = delete;
    LoopSlices& operator=(const LoopSlices&) = delete;

    // Runs `work` at a later loop turn, after the work handed before it.
    void post(std::function<void()> work);

private:
    void _runSlice();

    std::chrono::milliseconds _slice;
    std::deque<std::function<void()>> _work;
    QTimer _next;
};

}  // namespace pavlune
