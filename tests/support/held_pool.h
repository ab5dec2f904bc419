#pragma once

#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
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

}  // namespace pavlune::test
