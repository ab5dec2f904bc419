#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pavlune::bench {

// What the calling thread has used so far: its own CPU time, and the time it was ready to run but
// waited for a CPU (Linux schedstat; 0 where that is not there). A hold of the loop with little CPU
// time of its own is the machine not running it, not work done on it.
struct ThreadClock {
    double cpuMs = 0;
    double waitMs = 0;

    static ThreadClock now() {
        ThreadClock clock;
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        clock.cpuMs = double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
        if (FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
            double ran = 0;
            double waited = 0;
            if (std::fscanf(file, "%lf %lf", &ran, &waited) == 2)
                clock.waitMs = waited / 1e6;
            std::fclose(file);
        }
        return clock;
    }
};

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
                const ThreadClock clock = ThreadClock::now();
                const double cpu = clock.cpuMs - _loopClock.cpuMs;
                const double wait = clock.waitMs - _loopClock.waitMs;
                if (hold > 30 && std::getenv("PAVLUNE_BENCH_HOLDS"))
                    std::fprintf(
                        stderr,
                        "hold %.1f ms (loop's own CPU %.1f ms, waiting for a CPU %.1f ms) at %lld ms\n", hold,
                        cpu, wait, (long long)_since.elapsed());
                if (hold > longestHold) {
                    longestHold = hold;
                    longestHoldCpu = cpu;
                    longestHoldWait = wait;
                }
            }
            _loop.start();
            _loopClock = ThreadClock::now();
        });
        _since.start();
        _tick.start();
    }
    void reset() {
        _since.restart();
        longestFrame = longestHold = longestHoldCpu = longestHoldWait = 0;
        frames = slowFrames = 0;
        _loop.invalidate();
    }

    double longestFrame = 0;
    double longestHold = 0;
    double longestHoldCpu = 0;   // the loop thread's own CPU time during the longest hold
    double longestHoldWait = 0;  // its wait for a CPU meanwhile
    int frames = 0;
    int slowFrames = 0;  // frames over 16 ms

private:
    QElapsedTimer _frame;
    QElapsedTimer _loop;
    QElapsedTimer _since;
    ThreadClock _loopClock;
    QTimer _tick;
};

}  // namespace pavlune::bench
