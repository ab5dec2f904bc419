#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pavlune::bench {

// The longest frame and the longest hold of the event loop while it watches.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(QQuickWindow& window) {
        connect(
            &window, &QQuickWindow::beforeSynchronizing, this, [this] { _frame.start(); },
            Qt::DirectConnection);
        connect(
            &window, &QQuickWindow::frameSwapped, this,
            [this] {
                if (_frame.isValid()) {
                    const double frame = _frame.nsecsElapsed() / 1e6;
                    longestFrame = std::max(longestFrame, frame);
                    slowFrames += frame > 16;
                }
                ++frames;
            },
            Qt::DirectConnection);
        _tick.setInterval(5);
        connect(&_tick, &QTimer::timeout, this, [this] {
            if (_loop.isValid()) {
                const double hold = _loop.nsecsElapsed() / 1e6 - 5;
                if (hold > 30 && std::getenv("PAVLUNE_BENCH_HOLDS"))
                    std::fprintf(stderr, "hold %.1f ms at %lld ms\n", hold, (long long)_since.elapsed());
                longestHold = std::max(longestHold, hold);
            }
            _loop.start();
        });
        _since.start();
        _tick.start();
    }
    void reset() {
        _since.restart();
        longestFrame = longestHold = 0;
        frames = slowFrames = 0;
        _loop.invalidate();
    }

    double longestFrame = 0;
    double longestHold = 0;
    int frames = 0;
    int slowFrames = 0;  // frames over 16 ms

private:
    QElapsedTimer _frame;
    QElapsedTimer _loop;
    QElapsedTimer _since;
    QTimer _tick;
};

}  // namespace pavlune::bench
