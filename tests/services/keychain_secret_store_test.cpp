#include "services/keychain_secret_store.h"

#include <QProcess>
#include <csignal>

#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// A private session bus with an unlocked Secret Service (gnome-keyring) for this test process.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QProcess bus;
        bus.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
        ASSERT_TRUE(bus.waitForFinished(10000)) << "dbus-daemon did not start";
        const QList<QByteArray> lines = bus.readAllStandardOutput().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2);
        _busPid = lines[1].trimmed().toLongLong();
        qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed());

        QProcess keyring;
        keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
        keyring.write("test-pass");
        keyring.closeWriteChannel();
        ASSERT_TRUE(keyring.waitForFinished(10000)) << "gnome-keyring-daemon did not start";
    }

    void TearDown() override {
        // The key ring daemon leaves when its bus goes away.
        if (_busPid > 0)
            ::kill(pid_t(_busPid), SIGTERM);
    }

private:
    qint64 _busPid = 0;
};

TEST_F(SecretServiceTest, WritesAndReadsBackByReference) {
    KeychainSecretStore store;
    EXPECT_EQ(run(store.read("pavlune.model.key.v1")), std::nullopt);
    EXPECT_TRUE(run(store.write("pavlune.model.key.v1", "sk-秘密")));
    EXPECT_EQ(run(store.read("pavlune.model.key.v1")).value_or(""), "sk-秘密");
    EXPECT_TRUE(run(store.write("pavlune.model.key.v1", "sk-new")));
    EXPECT_EQ(run(KeychainSecretStore().read("pavlune.model.key.v1")).value_or(""), "sk-new");
}

TEST(KeychainSecretStoreTest, WithoutASecretServiceNothingIsReadOrWritten) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    KeychainSecretStore store(std::chrono::milliseconds(2000));
    EXPECT_EQ(run(store.read("pavlune.x.v1")), std::nullopt);
    EXPECT_FALSE(run(store.write("pavlune.x.v1", "s")));
}

}  // namespace
