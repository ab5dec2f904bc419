#include "services/sandbox/ssh_sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "harness/core/secret_store.h"
#include "harness/shell/shell_end_marker.h"
#include "harness/shell/shell_runner.h"
#include "services/sandbox/ssh_workspace.h"
#include "support/backend_fixture.h"
#include "support/ssh_server.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// What a command printed. The remote login shell may add to standard error (its start-up files
// run for commands too), and standard error follows the output: tests look at the beginning.
QString output(const Json& reply) {
    return qs(reply.value("stdout", ""));
}

// Commands reach the SSH host through the backend's "code_task" "shell", as the terminal sends them.
class SshSandboxTest : public test::BackendFixture, protected test::SuiteSshServer {
protected:
    static void SetUpTestSuite() { startSuiteServer(); }
    static void TearDownTestSuite() { stopSuiteServer(); }

    void SetUp() override {
        BackendFixture::SetUp();
        knownHosts = test::freshFolder("ssh") + "/known_hosts";
        useSandbox({});
        const Json policy =
            dispatch("rpc", {{"action", "sandbox_policy_set"}, {"environment", "远端沙箱（SSH）"}});
        ASSERT_EQ(policy["ok"], true);
    }

    void useSandbox(SshSandboxLimits limits) {
        sandbox = std::make_unique<SshSandbox>(std::make_shared<MemorySecretStore>(), knownHosts, limits);
        backend->shellRunner().setSshRunner([this](QString command, QString cwd) {
            return sandbox->run(std::move(command), std::move(cwd));
        });
    }

    static SshConfig config(const QString& secret = key) {
        SshConfig c;
        c.host = "127.0.0.1";
        c.port = server->port();
        c.user = server->user();
        c.auth = "私钥";
        c.privateKey = secret;
        return c;
    }

    Json shell(const QString& command, const QString& cwd = ".") {
        const Json payload = {{"action", "shell"}, {"command", u8(command)}, {"cwd", u8(cwd)}};
        return run(backend->dispatch("code_task", payload), kConnectWait).reply;
    }

    QString target() const { return config().display(); }

    // A new SSH connection (handshake, login, the remote login shell) can take many seconds on a
    // loaded machine; the client's own limits allow more than the usual test limit.
    static constexpr std::chrono::milliseconds kConnectWait = std::chrono::seconds(60);

    QString knownHosts;
    std::unique_ptr<SshSandbox> sandbox;
};

TEST_F(SshSandboxTest, WithoutSettingsNothingIsSentAndTheUserIsToldWhatToDo) {
    const Json reply = shell("uname");
    EXPECT_EQ(
        reply.dump(),
        Json({{"ok", false},
              {"stdout", ""},
              {"error", "远端沙箱未配置：点终端右上「⚙」填写 SSH 主机/用户/凭据，连接测试通过后再执行命令。"},
              {"cwd", "."},
              {"cube", "shell"},
              {"remote", true}})
            .dump());
    SshConfig keyless = config();
    keyless.privateKey.clear();
    ASSERT_TRUE(run(sandbox->saveConfig(keyless)));
    EXPECT_FALSE(shell("uname")["error"].get<std::string>().empty());
    EXPECT_EQ(server->sessions(), 0);
}

TEST_F(SshSandboxTest, TheRemoteFolderCarriesOverFromCommandToCommand) {
    ASSERT_TRUE(run(sandbox->saveConfig(config())));

    const Json moved = shell("cd /var/log");
    EXPECT_EQ(moved["ok"], true) << moved.dump();
    EXPECT_EQ(moved["cwd"], "/var/log");
    EXPECT_EQ(moved["real"], true);
    EXPECT_EQ(moved["remote"], true);
    EXPECT_EQ(moved["remote_target"], u8(target()));
    const Json here = shell("pwd", "/var/log");
    EXPECT_TRUE(output(here).startsWith("/var/log\n\n")) << here.dump();
    EXPECT_EQ(here["exit_code"], 0);

    const QString quoted = test::freshFolder("remote") + "/it's here";
    ASSERT_TRUE(QDir().mkpath(quoted));
    const Json inQuoted = shell("pwd", quoted);
    EXPECT_EQ(output(inQuoted).section('\n', 0, 0), QDir(quoted).canonicalPath());

    const Json exited = shell("echo leaving; exit 3", "/var/log");
    EXPECT_EQ(exited["ok"], false);
    EXPECT_EQ(exited["exit_code"], 3);
    EXPECT_EQ(exited["error"], "exit 3");
    EXPECT_TRUE(output(exited).startsWith("leaving\n")) << exited.dump();
    EXPECT_FALSE(output(exited).contains("__PVA_END_")) << "no report: the output as it came";
    EXPECT_EQ(exited["cwd"], "/var/log");

    const Json commented = shell("echo hi # the rest is a comment", "/var/log");
    EXPECT_TRUE(output(commented).startsWith("hi\n\n")) << commented.dump();
    EXPECT_EQ(commented["cwd"], "/var/log");
    EXPECT_EQ(commented["exit_code"], 0);
    EXPECT_EQ(server->sessions(), 1) << "one connection serves every command";
}

TEST_F(SshSandboxTest, ACommandPastTheLimitDropsTheConnectionAndTheNextOneReconnects) {
    SshSandboxLimits limits;
    // Only the command counts against it: the kept shell's start-up files have a limit of their own.
    limits.run = 3s;
    useSandbox(limits);
    ASSERT_TRUE(run(sandbox->saveConfig(config())));
    // Blocks until the test lets it go, however slow or fast the machine is.
    const QString gate = test::freshFolder("gate") + "/gate";
    ASSERT_EQ(::mkfifo(gate.toUtf8().constData(), 0600), 0);

    const Json late = shell("cat " + ShellEndMarker::shellQuote(gate));
    EXPECT_EQ(late["ok"], false);
    EXPECT_EQ(late["error"], u8("SSH 执行失败（" + target() +
                                "）：操作超时 —— 命令未在远端执行；请检查网络/凭据，或切回「内置沙箱」。"));
    EXPECT_FALSE(late.contains("exit_code"));
    EXPECT_FALSE(sandbox->isConnected());
    // The dropped connection does not end the remote command: let it go.
    const int writer = ::open(gate.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << "the command was running";
    if (writer >= 0)
        ::close(writer);

    const Json next = shell("echo again");
    EXPECT_TRUE(output(next).startsWith("again\n\n")) << next.dump();
    EXPECT_TRUE(sandbox->isConnected());
}

TEST_F(SshSandboxTest, CommandsRunInAKeptShellEachAsASubshellOfItsOwn) {
    ASSERT_TRUE(run(sandbox->saveConfig(config())));
    const QString shellPid = output(shell("echo $$")).section('\n', 0, 0);
    ASSERT_FALSE(shellPid.isEmpty());
    EXPECT_EQ(output(shell("echo $$")).section('\n', 0, 0), shellPid) << "the shell is kept";

    struct Case {
        const char* command;
        const char* stdoutText;
        int exitCode;
    };
    const Case cases[] = {
        {"x=set; export y=set; cd /tmp", "\n", 0},
        {"echo \"[$x$y]\"", "[]\n\n", 0},  // nothing carries over but the folder
        {"cat; echo read-nothing", "read-nothing\n\n", 0},
        {"echo out; echo err >&2; false", "out\n\n\nerr\n", 1},
        {"printf partial", "partial\n", 0},
        {"echo 'unclosed", nullptr, 2},  // the shell's own complaint, and the next command still runs
        {"exit 7", "", 7},
        {"echo after", "after\n\n", 0},
    };
    for (const Case& c : cases) {
        const Json reply = shell(c.command);
        if (c.stdoutText) {
            EXPECT_EQ(output(reply), c.stdoutText) << c.command << reply.dump();
        }
        EXPECT_EQ(reply["exit_code"], c.exitCode) << c.command << reply.dump();
    }
    EXPECT_EQ(output(shell("echo $$")).section('\n', 0, 0), shellPid);
    EXPECT_EQ(server->sessions(), 1);
}

TEST_F(SshSandboxTest, ACommandForAFolderThatIsGoneRunsNowhereAndTheReplySaysSo) {
    ASSERT_TRUE(run(sandbox->saveConfig(config())));
    const QString home = output(shell("pwd -P")).section('\n', 0, 0);
    ASSERT_FALSE(home.isEmpty());
    const QString gone = test::freshFolder("remote") + "/gone";
    const QString trace = "pva-ran-" + QString::number(QCoreApplication::applicationPid());

    const Json reply = shell("pwd; touch " + trace, gone);
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(output(reply), "");
    EXPECT_EQ(qs(reply["error"]), "目录不存在或无法进入：" + gone + "（命令未执行）");
    EXPECT_EQ(qs(reply["cwd"]), home) << "the next command starts in the login folder";
    EXPECT_EQ(reply["remote"], true);
    EXPECT_FALSE(QFileInfo::exists(home + "/" + trace)) << "the command ran in the login folder";
    QFile::remove(home + "/" + trace);

    EXPECT_EQ(output(shell("pwd", qs(reply["cwd"]))).section('\n', 0, 0), home);
}

TEST_F(SshSandboxTest, AShortCommandIsNotHeldBackByALongOne) {
    ASSERT_TRUE(run(sandbox->saveConfig(config())));
    QStringList finished;
    auto send = [this, &finished](QString command) -> QCoro::Task<> {
        const Json request = {{"action", "shell"}, {"command", u8(command)}, {"cwd", "."}};
        const BackendReply reply = co_await backend->dispatch(QStringLiteral("code_task"), request);
        finished << output(reply.reply).section('\n', 0, 0);
    };
    // The slow command waits for a mark the test sets only once the fast one has answered, so a host
    // slow to start its second shell cannot put the fast one behind.
    const QString mark = test::freshFolder("mark") + "/go";
    auto slow = send("while [ ! -e '" + mark + "' ]; do sleep 0.1; done; echo slow");
    auto fast = send("echo fast");
    const bool fastFirst = test::spinUntil([&] { return !finished.isEmpty(); }, 60s);
    test::writeFile(mark, "go");
    ASSERT_TRUE(fastFirst);
    ASSERT_TRUE(test::spinUntil([&] { return finished.size() == 2; }, 60s));
    EXPECT_EQ(finished, QStringList({"fast", "slow"}));
    EXPECT_EQ(server->sessions(), 1) << "both ran on the one connection";
}

TEST_F(SshSandboxTest, SavingNewSettingsClosesTheOpenConnection) {
    ASSERT_TRUE(run(sandbox->saveConfig(config()), kConnectWait));
    EXPECT_EQ(shell("echo one")["ok"], true);
    ASSERT_TRUE(sandbox->isConnected());

    const QString second = server->newClientKey("second");
    ASSERT_TRUE(run(sandbox->saveConfig(config(second)), kConnectWait));
    EXPECT_FALSE(sandbox->isConnected());
    EXPECT_TRUE(test::spinUntil([] { return server->sessions() == 0; }, kConnectWait));
    EXPECT_TRUE(output(shell("echo two")).startsWith("two\n\n"));

    EXPECT_EQ(run(sandbox->testConnection(config()), kConnectWait).split('\n').value(1), server->user());
    EXPECT_TRUE(sandbox->isConnected()) << "a test uses a connection of its own";
}

TEST_F(SshSandboxTest, AChangedHostKeyIsRefusedBeforeAnyCredentialAndTheRecordStays) {
    ASSERT_TRUE(run(sandbox->saveConfig(config())));
    ASSERT_EQ(shell("true")["ok"], true);
    sandbox->disconnect();
    QFile file(knownHosts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray recorded = file.readAll();
    file.close();

    server->stop();
    ASSERT_TRUE(server->replaceHostKey()) << server->error().toStdString();
    ASSERT_TRUE(server->start()) << server->error().toStdString();

    const QString refusal = "主机密钥与已记录的不同：127.0.0.1:" + QString::number(server->port()) +
                            " 现在出示的密钥指纹为 SHA256:";
    const Json refused = shell("true");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(qs(refused["error"]).contains(refusal)) << refused.dump();

    EXPECT_TRUE(qs(refused["error"]).contains(refusal));
    try {
        run(sandbox->testConnection(config()), kConnectWait);
        ADD_FAILURE() << "logged in to a host with another key";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(refusal)) << error.what();
    }

    SshWorkspace workspace(std::make_shared<MemorySecretStore>(), knownHosts);
    SshWorkspaceConfig remote;
    remote.host = "127.0.0.1";
    remote.port = server->port();
    remote.user = server->user();
    remote.auth = "私钥";
    remote.secret = key;
    EXPECT_TRUE(run(workspace.testConnection(remote), kConnectWait).error.startsWith(refusal));
    try {
        run(workspace.listDir(remote, {}), kConnectWait);
        ADD_FAILURE() << "listed a folder on a host with another key";
    } catch (const std::exception& error) {
        EXPECT_TRUE(SshWorkspace::describeError(error).startsWith(refusal));
    }

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), recorded);
}

}  // namespace
