#include "harness/core/pool_release.h"

#include <gtest/gtest.h>
#include <QThread>
#include <atomic>
#include <memory>

#include "support/held_pool.h"

using namespace pavlune;

namespace {

// Where the probes of one test were destroyed.
struct Sightings {
    QThread* caller = QThread::currentThread();
    std::atomic<int> alive = 0;
    std::atomic<int> goneOnCaller = 0;
    std::atomic<int> goneElsewhere = 0;
};

// A value that tells where it goes; a moved-from one is an empty husk and tells nothing.
class Probe {
public:
    explicit Probe(std::shared_ptr<Sightings> sightings) : _sightings(std::move(sightings)) { ++_sightings->alive; }
    Probe(const Probe& other) : _sightings(other._sightings) { ++_sightings->alive; }
    Probe(Probe&& other) noexcept = default;
    Probe& operator=(const Probe&) = delete;
    Probe& operator=(Probe&&) = delete;
    ~Probe() {
        if (!_sightings)
            return;
        --_sightings->alive;
        ++(QThread::currentThread() == _sightings->caller ? _sightings->goneOnCaller : _sightings->goneElsewhere);
    }

private:
    std::shared_ptr<Sightings> _sightings;
};

TEST(PoolReleaseTest, AReleasedValueIsDestroyedOnAPoolThreadNotTheCallers) {
    const auto sightings = std::make_shared<Sightings>();
    releaseOnPool(Probe(sightings));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(sightings->alive, 0);
    EXPECT_EQ(sightings->goneOnCaller, 0);
    EXPECT_EQ(sightings->goneElsewhere, 1);
}

TEST(PoolReleaseTest, ReleasedValuesWaitForABusyPoolAndAreAllGoneOnceItDrains) {
    const auto sightings = std::make_shared<Sightings>();
    {
        test::HeldPool busy;
        for (int i = 0; i < 1000; ++i)
            releaseOnPool(Probe(sightings));
        // Queued, not freed by the caller while the pool was busy.
        EXPECT_EQ(sightings->alive, 1000);
        EXPECT_EQ(sightings->goneOnCaller, 0);
    }
    // What the application object does as the process ends, after everything it owns has gone.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(sightings->alive, 0);
    EXPECT_EQ(sightings->goneOnCaller, 0);
    EXPECT_EQ(sightings->goneElsewhere, 1000);
}

}  // namespace
