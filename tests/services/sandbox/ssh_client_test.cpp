#include "services/sandbox/ssh_client.h"

#include "harness/core/error_text.h"
#include "services/sandbox/ssh_error.h"
#include "services/sandbox/ssh_library.h"
#include "support/ssh_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// The connection itself, against a real OpenSSH server: how a command's end is seen.
class SshClientTest : public ::testing::Test, protected test::SuiteSshServer {
protected:
    static void SetUpTestSuite() { startSuiteServer(); }
    static void TearDownTestSuite() { stopSuiteServer(); }

    void SetUp() override {
        SshEndpoint endpoint{"127.0.0.1", server->port(), server->user()};
        SshCredentials credentials{SshCredentials::Kind::privateKey, key, {}};
        client =
            run(SshClient::open(endpoint, credentials, test::freshFolder("ssh") + "/known_hosts", {}), kWait);
    }

    // Far beyond what any command here needs, so that only a command that is never seen to end
    // reaches it; the connection's own steps take many seconds on a loaded machine.
    static constexpr std::chrono::milliseconds kWait = std::chrono::seconds(60);

    std::shared_ptr<SshClient> client;
};

// The server ends a command's output as soon as the command closes it; the exit status and the
// channel's close follow only when the command exits, in a later read of the connection.
TEST_F(SshClientTest, ACommandThatClosesItsOutputBeforeItExitsStillAnswers) {
    const SshExecResult done =
        run(client->exec("echo out; echo err >&2; exec >&- 2>&-; sleep 1; exit 5", kWait), 2 * kWait);
    EXPECT_EQ(done.out, "out\n");
    EXPECT_TRUE(done.err.endsWith("err\n")) << done.err.toStdString();
    EXPECT_EQ(done.exitStatus, 5);
    EXPECT_TRUE(client->isOpen());
}

TEST_F(SshClientTest, AConnectionLostAfterTheOutputEndedFailsTheCommand) {
    bool lost = false;
    client->setOnLost([&lost] { lost = true; });
    // The server's process for this connection is the command's parent.
    try {
        run(client->exec("exec >&- 2>&-; sleep 1; kill -9 $PPID", kWait), 2 * kWait);
        ADD_FAILURE() << "the command answered although its connection was gone";
    } catch (const SshError& error) {
        EXPECT_EQ(error.kind(), SshError::Kind::network) << error.what();
    }
    EXPECT_TRUE(test::spinUntil([&lost] { return lost; }, kWait));
    EXPECT_FALSE(client->isOpen());
}

// libssh is loaded on first use (the connections above are made through it); a library without
// libssh's functions fails with a text that names the library and the function.
TEST(SshLibraryTest, LoadsTheSystemLibraryAndNamesAMissingFunction) {
    const SshLibrary& system = SshLibrary::system();
    ssh_session session = system.ssh_new();
    ASSERT_TRUE(session);
    system.ssh_free(session);
    try {
        SshLibrary::load(QStringLiteral("z"), 1);
        ADD_FAILURE() << "libz loaded as libssh";
    } catch (const StateError& error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.startsWith(QStringLiteral("无法加载 libssh："))) << error.what();
        EXPECT_TRUE(text.contains(QLatin1String("sftp_attributes_free"))) << error.what();
    }
}

}  // namespace
