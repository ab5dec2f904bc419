// The terminal and its SSH dialog against a real OpenSSH server on loopback: the connection test,
// save (which switches the environment), a command on the host, and disconnect.
#include <QSignalSpy>
#include <memory>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "services/sandbox/sandbox_runtime.h"
#include "services/sandbox/ssh_sandbox.h"
#include "support/backend_fixture.h"
#include "support/ssh_server.h"
#include "support/test_support.h"
#include "ui/sandbox/sandbox_terminal_controller.h"
#include "ui/sandbox/ssh_dialog_controller.h"

using namespace pavlune;
using pavlune::test::spinUntil;

namespace {

// A new SSH connection can take many seconds on a loaded machine.
constexpr auto kConnectWait = std::chrono::seconds(60);

class SshDialogOverOpenSsh : public test::BackendFixture, protected test::SuiteSshServer {
protected:
    static void SetUpTestSuite() { startSuiteServer(); }
    static void TearDownTestSuite() { stopSuiteServer(); }

    void SetUp() override {
        BackendFixture::SetUp();
        sandbox = std::make_unique<SshSandbox>(std::make_shared<MemorySecretStore>(),
                                               test::freshFolder("ssh") + "/known_hosts");
        backend->shellRunner().setSshRunner(
            [this](QString command, QString cwd) { return sandbox->run(std::move(command), std::move(cwd)); });
        client = connectedClient();
        settings = std::make_unique<PersonaStore>(std::make_shared<MemorySecretStore>());
        runtime = std::make_unique<SandboxRuntime>(*client, *settings, *sandbox);
        SshSandbox* ssh = sandbox.get();
        SandboxRuntime* environment = runtime.get();
        TerminalServices services;
        services.report = [environment] { return environment->report(); };
        services.setEnvironment = [environment](QString name) { return environment->setEnvironment(std::move(name)); };
        services.loadSsh = [ssh] { return ssh->loadConfig(); };
        services.sshConnected = [ssh] { return ssh->isConnected(); };
        services.saveSsh = [ssh](SshConfig config) { return ssh->saveConfig(std::move(config)); };
        services.testSsh = [ssh](SshConfig config) { return ssh->testConnection(std::move(config)); };
        services.disconnectSsh = [ssh] { ssh->disconnect(); };
        services.clearSsh = [ssh] { return ssh->clearConfig(); };
        terminal = std::make_unique<SandboxTerminalController>(*settings, std::move(services), requestThrough(*client));
    }

    QVariantMap fields(const QString& key) const {
        return {{"host", "127.0.0.1"}, {"port", QString::number(server->port())}, {"user", server->user()},
                {"auth", "私钥"}, {"key", key}};
    }

    std::unique_ptr<SshSandbox> sandbox;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<PersonaStore> settings;
    std::unique_ptr<SandboxRuntime> runtime;
    std::unique_ptr<SandboxTerminalController> terminal;
};

TEST_F(SshDialogOverOpenSsh, TestSaveRunAndDisconnect) {
    auto* dialog = qobject_cast<SshDialogController*>(terminal->openSshDialog());
    ASSERT_NE(dialog, nullptr);

    // A key the server does not know: the test fails and says why.
    dialog->test(fields(server->newClientKey("stranger", {}, {}, false)));
    ASSERT_TRUE(spinUntil([&] { return !dialog->testing() && !dialog->message().isEmpty(); }, kConnectWait));
    EXPECT_TRUE(dialog->message().startsWith("连接失败：")) << dialog->message().toStdString();
    EXPECT_FALSE(dialog->success());

    dialog->test(fields(key));
    ASSERT_TRUE(spinUntil([&] { return !dialog->testing() && dialog->success(); }, kConnectWait))
        << dialog->message().toStdString();
    EXPECT_TRUE(dialog->message().startsWith("握手+认证成功：Linux")) << dialog->message().toStdString();
    EXPECT_TRUE(dialog->message().endsWith("\n" + server->user()));
    EXPECT_FALSE(sandbox->isConnected());  // a test keeps no session

    QSignalSpy done(dialog, &SshDialogController::done);
    dialog->save(fields(key));
    ASSERT_TRUE(spinUntil([&] { return done.count() == 1; }, kConnectWait));
    ASSERT_TRUE(spinUntil([&] { return terminal->remote(); }, kConnectWait));
    EXPECT_EQ(terminal->hostShown(), server->user() + "@127");

    ASSERT_TRUE(terminal->submit("echo over-ssh; id -un"));
    ASSERT_TRUE(spinUntil([&] { return !terminal->busy(); }, kConnectWait));
    const int count = terminal->lines()->count();
    EXPECT_EQ(terminal->lines()->lineAt(count - 2), "over-ssh");
    EXPECT_EQ(terminal->lines()->lineAt(count - 1), server->user());
    EXPECT_EQ(terminal->status(), "ssh · connected");

    auto* again = qobject_cast<SshDialogController*>(terminal->openSshDialog());
    EXPECT_TRUE(again->hasInitial());
    EXPECT_EQ(again->keyHint(), SshDialogController::kKeptSecret);
    again->disconnect();
    EXPECT_EQ(again->message(), "已断开 SSH 会话。");
    EXPECT_EQ(terminal->status(), "ssh · 未连接");
}

}  // namespace
