/*
 * Runs KeychainSecretStore against a Secret Service on the session bus and checks that secrets are
 * stored, replaced, ordered and removed as callers expect. The fixture can hold the bus still to
 * force a timeout, and secret-tool looks at the same items from outside, through their attributes.
 * Where a fresh store object reads what another one wrote, the secret is shown to live in the
 * service and not in the object.
 */
#include "services/keychain_secret_store.h"

#include <QProcess>

#include "services/persona_store.h"
#include "support/secret_service.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

using test::SecretServiceTest;

TEST_F(SecretServiceTest, WritesAndReadsBackByReference) {
    KeychainSecretStore store(test::kKeyRingLimit);
    EXPECT_EQ(run(store.read("pavlune.model.key.v1")), std::nullopt);
    EXPECT_TRUE(run(store.write("pavlune.model.key.v1", "sk-秘密")));
    EXPECT_EQ(run(store.read("pavlune.model.key.v1")).value_or(""), "sk-秘密");
    EXPECT_TRUE(run(store.write("pavlune.model.key.v1", "sk-new")));
    EXPECT_EQ(run(KeychainSecretStore(test::kKeyRingLimit).read("pavlune.model.key.v1")).value_or(""),
              "sk-new");
}

TEST_F(SecretServiceTest, WritesToOneEntryLandInTheOrderIssuedAndRemovalClearsIt) {
    KeychainSecretStore store(test::kKeyRingLimit);
    std::vector<QCoro::Task<bool>> writes;
    // All five writes are started before the first is waited for, so the store itself has to keep
    // them in order; the last one issued, "4", must win.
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
    auto secrets = std::make_shared<KeychainSecretStore>(test::kKeyRingLimit);
    auto settings = run(PersonaStore::load(secrets));
    settings->setThemeMode("深色");
    settings->setLanguage("English");
    settings->addPersona("Ada");
    const QString last = QString::fromStdString(settings->toJson().dump());
    // Nothing waits for the writes that the three setters cause, so the test polls until the
    // stored text equals the final state, for at most 10 seconds.
    ASSERT_TRUE(pavlune::test::spinUntil(
        [&] { return run(secrets->read(PersonaStore::kKey)).value_or("") == last; }, 10s));
    // A window: no older write still in flight may replace the last one afterwards.
    pavlune::test::spin(300ms);
    auto reloaded = run(PersonaStore::load(std::make_shared<KeychainSecretStore>(test::kKeyRingLimit)));
    EXPECT_EQ(reloaded->toJson(), settings->toJson());
    EXPECT_EQ(reloaded->aiName(), "Ada");
}

TEST_F(SecretServiceTest, AnOperationPastTheLimitFailsAndItsLateAnswerIsTakenSafely) {
    // Written under the normal limit while the bus still answers, so that the read below fails
    // through the delay and not because the entry is missing.
    ASSERT_TRUE(run(KeychainSecretStore(test::kKeyRingLimit).write("pavlune.late.v1", "s")));
    KeychainSecretStore hurried(std::chrono::milliseconds(200));
    holdBus(true);
    const std::optional<QString> late = run(hurried.read("pavlune.late.v1"));
    const bool lateWrite = run(hurried.write("pavlune.late.v1", "t"));
    holdBus(false);
    EXPECT_EQ(late, std::nullopt) << "an answer past the limit is no answer";
    // False means that the write was not confirmed in time, not that it had no effect: the wait
    // below is for this very value to appear.
    EXPECT_FALSE(lateWrite);
    // The late write still lands; by then the late answers were handed to their jobs, which must
    // still be there to take them.
    EXPECT_TRUE(pavlune::test::spinUntil(
        [&] {
            return run(KeychainSecretStore(test::kKeyRingLimit).read("pavlune.late.v1")).value_or("") == "t";
        },
        10s));
}

// The items that earlier versions of the program stored through qtkeychain's libsecret backend: its
// schema's attributes, the service name as the label.
QStringList itemAttributes(const QString& reference) {
    return {"user", reference, "server", "pavlune", "type", "plaintext"};
}

// secret-tool's output for `arguments`, with `input` on its standard input; nothing when it failed.
std::optional<QString> secretTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess tool;
    tool.start("secret-tool", arguments);
    tool.write(input);
    // secret-tool reads the secret to store until end of input, so without this it would wait
    // until the 15-second limit.
    tool.closeWriteChannel();
    // A tool that could not be started, ran too long, crashed or returned a non-zero code gives
    // nullopt alike.
    if (!tool.waitForFinished(15000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

TEST_F(SecretServiceTest, ReadsAndReplacesTheItemAnEarlierVersionStored) {
    ASSERT_TRUE(secretTool(QStringList{"store", "--label=pavlune"} + itemAttributes("pavlune.old.v1") +
                               QStringList{"xdg:schema", "org.qt.keychain"},
                           QByteArray("sk-旧的")));
    KeychainSecretStore store(test::kKeyRingLimit);
    EXPECT_EQ(run(store.read("pavlune.old.v1")).value_or(""), "sk-旧的");

    EXPECT_TRUE(run(store.write("pavlune.old.v1", "sk-new")));
    EXPECT_EQ(run(store.read("pavlune.old.v1")).value_or(""), "sk-new");
    // The search uses the user attribute alone, so a second item that differs in its other
    // attributes would be listed and counted too.
    const QString listed = secretTool({"search", "--all", "user", "pavlune.old.v1"}).value_or("");
    EXPECT_EQ(listed.count("secret = "), 1) << "the old item is replaced, not joined by a second:\n"
                                            << listed.toStdString();
}

TEST_F(SecretServiceTest, WritesItemsThatEarlierVersionsFind) {
    KeychainSecretStore store(test::kKeyRingLimit);
    ASSERT_TRUE(run(store.write("pavlune.new.v1", "sk-秘密")));
    EXPECT_EQ(secretTool(QStringList{"lookup"} + itemAttributes("pavlune.new.v1")), "sk-秘密");
    const QString listed = secretTool({"search", "--all", "user", "pavlune.new.v1"}).value_or("");
    EXPECT_TRUE(listed.contains("label = pavlune\n")) << listed.toStdString();
    EXPECT_TRUE(listed.contains("schema = org.qt.keychain\n")) << listed.toStdString();

    EXPECT_TRUE(run(store.remove("pavlune.new.v1")));
    // lookup exits with a non-zero code when nothing matches, which secretTool turns into nullopt
    // and value_or into "gone".
    EXPECT_EQ(secretTool(QStringList{"lookup"} + itemAttributes("pavlune.new.v1")).value_or("gone"), "gone");
}

TEST(KeychainSecretStoreTest, WithoutASecretServiceNothingIsReadOrWritten) {
    // No bus can be reached at this path. The read then looks the same as one of a missing entry,
    // while the write reports false.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    KeychainSecretStore store(std::chrono::milliseconds(2000));
    EXPECT_EQ(run(store.read("pavlune.x.v1")), std::nullopt);
    EXPECT_FALSE(run(store.write("pavlune.x.v1", "s")));
}

}  // namespace
