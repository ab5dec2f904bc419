#include "services/keychain_secret_store.h"

#include <QProcess>
#include <csignal>

#include "services/persona_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// A private session bus with an unlocked Secret Service (gnome-keyring), one for all the tests of
// the suite: a second key ring daemon in the same runtime folder takes the first one's place.
class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QProcess bus;
        bus.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
        if (!bus.waitForFinished(10000))
            return;
        const QList<QByteArray> lines = bus.readAllStandardOutput().trimmed().split('\n');
        if (lines.size() != 2)
            return;
        _busPid = lines[1].trimmed().toLongLong();
        qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed());

        QProcess keyring;
        keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
        keyring.write("test-pass");
        keyring.closeWriteChannel();
        _ready = keyring.waitForFinished(10000);
    }

    static void TearDownTestSuite() {
        // The key ring daemon leaves when its bus goes away. The key store library's bus connection
        // then raises SIGTERM in this process, which must outlive it to run the remaining tests.
        std::signal(SIGTERM, SIG_IGN);
        if (_busPid > 0)
            ::kill(pid_t(_busPid), SIGTERM);
        _busPid = 0;
        _ready = false;
    }

    void SetUp() override { ASSERT_TRUE(_ready) << "no private bus with a key ring"; }

private:
    static inline qint64 _busPid = 0;
    static inline bool _ready = false;
};

TEST_F(SecretServiceTest, WritesAndReadsBackByReference) {
    KeychainSecretStore store;
    EXPECT_EQ(run(store.read("pavlune.model.key.v1")), std::nullopt);
    EXPECT_TRUE(run(store.write("pavlune.model.key.v1", "sk-秘密")));
    EXPECT_EQ(run(store.read("pavlune.model.key.v1")).value_or(""), "sk-秘密");
    EXPECT_TRUE(run(store.write("pavlune.model.key.v1", "sk-new")));
    EXPECT_EQ(run(KeychainSecretStore().read("pavlune.model.key.v1")).value_or(""), "sk-new");
}

TEST_F(SecretServiceTest, WritesToOneEntryLandInTheOrderIssuedAndRemovalClearsIt) {
    KeychainSecretStore store;
    std::vector<QCoro::Task<bool>> writes;
    for (int i = 0; i < 5; ++i)
        writes.push_back(store.write("pavlune.order.v1", QString::number(i)));
    for (auto& write : writes)
        EXPECT_TRUE(run(std::move(write)));
    EXPECT_EQ(run(store.read("pavlune.order.v1")).value_or(""), "4");
    EXPECT_TRUE(run(store.remove("pavlune.order.v1")));
    EXPECT_EQ(run(store.read("pavlune.order.v1")), std::nullopt);
    EXPECT_TRUE(run(store.remove("pavlune.order.v1"))) << "nothing left to remove is no failure";
}

TEST_F(SecretServiceTest, TheSettingsRecordKeepsItsLastChange) {
    auto secrets = std::make_shared<KeychainSecretStore>();
    auto settings = run(PersonaStore::load(secrets));
    settings->setThemeMode("深色");
    settings->setLanguage("English");
    settings->addPersona("Ada");
    const QString last = QString::fromStdString(settings->toJson().dump());
    bool stored = false;
    for (int i = 0; i < 200 && !stored; ++i) {
        stored = run(secrets->read(PersonaStore::kKey)).value_or("") == last;
        if (!stored)
            pavlune::test::spin(50ms);
    }
    ASSERT_TRUE(stored);
    pavlune::test::spin(300ms);
    auto reloaded = run(PersonaStore::load(std::make_shared<KeychainSecretStore>()));
    EXPECT_EQ(reloaded->toJson(), settings->toJson());
    EXPECT_EQ(reloaded->aiName(), "Ada");
}

TEST(KeychainSecretStoreTest, WithoutASecretServiceNothingIsReadOrWritten) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    KeychainSecretStore store(std::chrono::milliseconds(2000));
    EXPECT_EQ(run(store.read("pavlune.x.v1")), std::nullopt);
    EXPECT_FALSE(run(store.write("pavlune.x.v1", "s")));
}

}  // namespace
