#pragma once

#include <gtest/gtest.h>
#include <QtGlobal>
#include <chrono>

namespace pavlune::test {

// The key store's time limit in tests that expect the key ring to answer: the product's few seconds
// can pass on a loaded machine before the key ring daemon is even scheduled.
inline constexpr std::chrono::seconds kKeyRingLimit{15};

// A private session bus with an unlocked Secret Service (gnome-keyring), one for all the tests of
// the suite: a second key ring daemon in the same runtime folder takes the first one's place. The
// operating system's key store is thus the real one, and no user's key ring is touched.
class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override { ASSERT_TRUE(_ready) << "no private bus with a key ring"; }
    // Stops the private bus (every call to the key ring waits) or lets it go on.
    static void holdBus(bool hold);

private:
    static inline qint64 _busPid = 0;
    static inline bool _ready = false;
};

}  // namespace pavlune::test
