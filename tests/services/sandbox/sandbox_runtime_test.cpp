/*
 * Checks the user's sandbox choice as it passes between SandboxRuntime, the backend's policy file
 * and the local settings that mirror it. The backend decides: a choice takes effect when its reply
 * arrives, and probe() picks up one made elsewhere. The runtime also closes the SSH connection
 * when the choice moves away from SSH. The remaining tests cover SandboxStatus and SandboxView,
 * which turn the policy reply into a readable summary.
 */
#include "services/sandbox/sandbox_runtime.h"

#include <QFile>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "services/sandbox/sandbox_view.h"
#include "services/sandbox/ssh_sandbox.h"
#include "support/backend_fixture.h"
#include "support/ssh_server.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// The screens' side over a real backend, its policy file and a real SSH server.
class SandboxRuntimeTest : public test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        settings = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>());
        ssh = std::make_unique<SshSandbox>(std::make_shared<MemorySecretStore>(),
                                           test::freshFolder("ssh") + "/known_hosts");
        runtime = std::make_unique<SandboxRuntime>(*client, *settings, *ssh);
        QObject::connect(runtime.get(), &SandboxRuntime::changed, [this] { ++notices; });
    }

    // Asks the backend directly, past the runtime, so a test can compare what is stored with what
    // the runtime claims.
    QString storedEnvironment() { return qs(dispatch("rpc", {{"action", "sandbox_policy"}})["environment"]); }

    std::unique_ptr<BackendClient> client;
    std::unique_ptr<PersonaStore> settings;
    std::unique_ptr<SshSandbox> ssh;
    // The runtime is built from references to the three objects above. Members are destroyed in
    // reverse order, so declared last it goes first, while they still exist.
    std::unique_ptr<SandboxRuntime> runtime;
    int notices = 0;
};

TEST_F(SandboxRuntimeTest, OnlyTheFourNamesAreAcceptedAndTheBackendsReplyIsTheTruth) {
    // Names must match exactly: this one has ASCII brackets where the accepted name has full-width
    // ones.
    run(runtime->setEnvironment("远端沙箱(SSH)"));
    run(runtime->setEnvironment("ssh"));
    EXPECT_EQ(notices, 0) << "nothing sent, nothing told";
    EXPECT_FALSE(QFile::exists(store->file("sandbox_policy.json")));
    EXPECT_EQ(settings->sandboxEnvironment(), "内置沙箱");

    run(runtime->setEnvironment("TCP 桥"));
    EXPECT_EQ(storedEnvironment(), "TCP 桥");
    EXPECT_EQ(runtime->environment(), "TCP 桥");
    EXPECT_EQ(settings->sandboxEnvironment(), "TCP 桥");
    EXPECT_EQ(notices, 1);
}

TEST_F(SandboxRuntimeTest, TheChoiceMadeBeforeStartUpIsWhatTheProbeShows) {
    // Sent past the runtime, so it keeps showing the default until probe() asks the backend.
    dispatch("rpc", {{"action", "sandbox_policy_set"}, {"environment", "仅本地"}});
    EXPECT_EQ(runtime->environment(), "内置沙箱");
    run(runtime->probe());
    EXPECT_EQ(runtime->environment(), "仅本地");
    EXPECT_EQ(settings->sandboxEnvironment(), "仅本地");
    EXPECT_EQ(notices, 1);
}

TEST_F(SandboxRuntimeTest, AFailedSendKeepsThePreviousChoiceAndStillTells) {
    run(runtime->setEnvironment("仅本地"));
    run(client->disconnect());
    run(runtime->setEnvironment("TCP 桥"));
    EXPECT_EQ(runtime->environment(), "仅本地");
    EXPECT_EQ(settings->sandboxEnvironment(), "仅本地");
    // One notice for the accepted choice and one for the failed send, so a screen that already
    // shows the new choice can go back to the old one.
    EXPECT_EQ(notices, 2);
    // Without a connection report() does not throw; the error comes back as a reply with ok false.
    EXPECT_EQ(run(runtime->report()), Json({{"ok", false}, {"error", BackendNotConnected::kText}}));
}

TEST_F(SandboxRuntimeTest, ReportsTheEnvironmentOfTheHost) {
    dispatch("rpc", {{"action", "sandbox_policy_set"}, {"environment", "TCP 桥"}});
    const Json report = run(runtime->report());
    EXPECT_TRUE(report.contains("ok")) << report.dump();
    EXPECT_EQ(report["environment"], "TCP 桥");
}

TEST_F(SandboxRuntimeTest, LeavingSshClosesItsConnectionAndChoosingSshKeepsIt) {
    test::SshServer server;
    SshConfig config;
    config.host = "127.0.0.1";
    config.user = server.user();
    config.auth = "私钥";
    config.privateKey = server.newClientKey("client");
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    config.port = server.port();
    ASSERT_TRUE(run(ssh->saveConfig(config)));
    // Running a command opens the connection whose fate the rest of the test follows.
    ASSERT_EQ(run(ssh->run("true", "."), 60s)["ok"], true);

    run(runtime->setEnvironment(SandboxRuntime::kSshEnvironment));
    EXPECT_TRUE(ssh->isConnected());
    run(runtime->setEnvironment("仅本地"));
    EXPECT_FALSE(ssh->isConnected());
    // The server notices the closed connection a little later than the client, so its session
    // count is polled.
    EXPECT_TRUE(test::spinUntil([&] { return server.sessions() == 0; }, 10s));
}

TEST(SandboxStatusTest, ReadsThePolicyReplyLeniently) {
    // Mixes value types on purpose: the memory limit 128.7 is cut to 128, the timeout "5" is read
    // as 5, and an allowlist that is not an array counts as empty.
    const Json gates =
        Json::parse(R"({"file_isolation": {"writable_roots": ["/a", "/b"], "read_only_roots": ["/w"]},
        "network_proxy": {"allowlist": "none"}, "quota": {"cpu_percent": 50, "memory_mb": 128.7,
        "timeout_seconds": "5", "action_on_exceed": "refuse"}})");
    const SandboxStatus full = SandboxStatus::fromJson({{"version", "0.0.11"}, {"gates", gates}});
    EXPECT_EQ(full.summary(),
              "策略版本 0.0.11\n可写根：/a、/b\n只读根：/w\n网络白名单：（无出站白名单）\n"
              "配额：CPU ≤50% · 内存 ≤128MB · 超时 5s · 超限 refuse");

    // Without gates the policy counts as not loaded, so even the version that was sent is not
    // shown.
    const SandboxStatus notLoaded = SandboxStatus::fromJson({{"version", "0.0.11"}});
    EXPECT_EQ(notLoaded.summary(),
              "策略版本 未加载\n可写根：（无可写根）\n只读根：\n网络白名单：（无出站白名单）\n"
              "配额：CPU ≤0% · 内存 ≤0MB · 超时 0s · 超限 —");

    // Gates are present but hold no quota: the numbers are 0 and the action is "terminate",
    // whereas a reply without gates shows a dash there.
    const SandboxStatus noQuota = SandboxStatus::fromJson({{"gates", {{"file_isolation", 3}}}});
    EXPECT_EQ(noQuota.version, "未加载");
    EXPECT_EQ(noQuota.quota.summary(), "CPU ≤0% · 内存 ≤0MB · 超时 0s · 超限 terminate");

    struct Case {
        Json cpu;
        qint64 percent;
    };
    // Text and fractions are reduced to whole numbers, "75" and 75.9 both giving 75. A boolean is
    // not taken as 1 but gives 0, like null and unreadable text.
    for (const Case& c : {Case{"75", 75}, Case{"abc", 0}, Case{75.9, 75}, Case{true, 0}, Case{nullptr, 0}})
        EXPECT_EQ(SandboxQuota::fromJson({{"cpu_percent", c.cpu}}).cpuPercent, c.percent) << c.cpu.dump();
}

TEST_F(SandboxRuntimeTest, TheViewKeepsThePolicyItLoaded) {
    SandboxView view;
    int viewNotices = 0;
    QObject::connect(&view, &SandboxView::changed, [&] { ++viewNotices; });
    run(view.load(client.get()));
    // One load tells twice, so a listener must expect two notices for each call, also when the
    // load fails.
    EXPECT_EQ(viewNotices, 2);
    EXPECT_TRUE(view.summary().startsWith("策略版本 0.0.11\n可写根：")) << view.summary().toStdString();
    EXPECT_EQ(view.status().quota.summary(), "CPU ≤50% · 内存 ≤128MB · 超时 5s · 超限 refuse");

    run(client->disconnect());
    run(view.load(client.get()));
    EXPECT_EQ(viewNotices, 4) << "a failed load still tells twice";
}

}  // namespace
