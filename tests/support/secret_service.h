#pragma once

#include <gtest/gtest.h>
#include <QtGlobal>

namespace pavlune::test {

// A private session bus with an unlocked Secret Service (gnome-keyring) for the test process, so
// that the operating system's key store is the real one and no user's key ring is touched.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    qint64 _busPid = 0;
};

}  // namespace pavlune::test
