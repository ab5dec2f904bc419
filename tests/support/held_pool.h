#pragma once

#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <thread>
#include <vector>

namespace pavlune::test {

// Keeps every thread of Qt's global pool busy until released, so work handed to the pool stays
// queued there: a write is still waiting when the test replaces its file, a boot step has not run
// when the test looks at what came before it.
class HeldPool {
public:
    HeldPool() {
        for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i)
            _holders.push_back(QtConcurrent::run([this] { _gate.acquire(); }));
    }
    ~HeldPool() { release(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    void release() {
        _gate.release(int(_holders.size()));
        for (QFuture<void>& holder : _holders)
            holder.waitForFinished();
        _holders.clear();
    }

private:
    QSemaphore _gate;
    std::vector<QFuture<void>> _holders;
};

// Shrinks Qt's global pool to one thread and keeps that thread busy for a while, so work handed to
// the pool meanwhile runs only after the caller has gone on: a frame begun while the last one is
// still being filled or laid. Restores the pool's size when it goes.
class SlowPool {
public:
    explicit SlowPool(std::chrono::milliseconds hold) : _threads(pool()->maxThreadCount()) {
        pool()->setMaxThreadCount(1);
        pool()->start([this] { _busy.acquire(); });
        _releaser = std::thread([this, hold] {
            std::this_thread::sleep_for(hold);
            _busy.release();
        });
    }
    ~SlowPool() {
        _releaser.join();
        pool()->waitForDone();
        pool()->setMaxThreadCount(_threads);
    }
    SlowPool(const SlowPool&) = delete;
    SlowPool& operator=(const SlowPool&) = delete;

private:
    static QThreadPool* pool() { return QThreadPool::globalInstance(); }

    int _threads;
    QSemaphore _busy;
    std::thread _releaser;
};

}  // namespace pavlune::test
