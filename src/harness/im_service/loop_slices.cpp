#include "harness/im_service/loop_slices.h"

#include <QElapsedTimer>

namespace pavlune {

LoopSlices::LoopSlices(std::chrono::milliseconds slice) : _slice(slice) {
    _next.setSingleShot(true);
    _next.setInterval(0);
    QObject::connect(&_next, &QTimer::timeout, [this] { _runSlice(); });
}

void LoopSlices::post(std::function<void()> work) {
    _work.push_back(std::move(work));
    if (!_next.isActive())
        _next.start();
}

void LoopSlices::_runSlice() {
    QElapsedTimer clock;
    clock.start();
    // At least one piece runs per turn, however long it takes.
    while (!_work.empty()) {
        const std::function<void()> work = std::move(_work.front());
        _work.pop_front();
        work();
        if (clock.elapsed() >= _slice.count())
            break;
    }
    // The timers and sockets that waited get their turn before the next slice.
    if (!_work.empty())
        _next.start();
}

}  // namespace pavlune
