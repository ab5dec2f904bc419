#include "services/sandbox/ssh_workspace.h"

#include <unistd.h>

#include <pwd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include "harness/core/secret_store.h"
#include "services/sandbox/ssh_error.h"
#include "services/sandbox/ssh_known_hosts.h"
#include "support/ssh_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class SshWorkspaceTest : public ::testing::Test, protected test::SuiteSshServer {
protected:
    static void SetUpTestSuite() { startSuiteServer(); }
    static void TearDownTestSuite() { stopSuiteServer(); }

    void SetUp() override { knownHosts = test::freshFolder("ssh") + "/known_hosts"; }

    // The program's limits (15 s for a handshake) are for a person waiting; the suite runs beside
    // many others on a loaded machine, where a handshake has taken longer. Tests of the limits
    // themselves pass their own.
    static SshWorkspaceLimits roomy() {
        SshWorkspaceLimits limits;
        limits.client.connect = limits.client.handshake = limits.client.auth = std::chrono::seconds(45);
        limits.login = limits.exec = limits.sftp = std::chrono::seconds(45);
        return limits;
    }

    SshWorkspace workspace(SshWorkspaceLimits limits = roomy()) const {
        return SshWorkspace(std::make_shared<MemorySecretStore>(), knownHosts, limits);
    }

    static SshWorkspaceConfig config(const QString& secret = key) {
        SshWorkspaceConfig c;
        c.host = "127.0.0.1";
        c.port = server->port();
        c.user = server->user();
        c.auth = "私钥";
        c.secret = secret;
        return c;
    }

    // Every connection of an operation is closed when it returns: the server has no session left.
    static bool noSessionLeft() {
        return test::spinUntil([] { return server->sessions() == 0; }, 10s);
    }

    // A connection (handshake, login, the remote login shell) can take many seconds on a loaded
    // machine; the wait allows every step its roomy limit.
    static constexpr std::chrono::milliseconds kConnectWait = std::chrono::seconds(240);

    QString knownHosts;
};

QString localUname() {
    QProcess uname;
    uname.start("uname", {"-a"});
    uname.waitForFinished();
    return QString::fromUtf8(uname.readAllStandardOutput()).trimmed();
}

TEST_F(SshWorkspaceTest, TestsALoginAndRecordsTheFirstHostKey) {
    const SshConnectResult result = run(workspace().testConnection(config()), kConnectWait);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.serverVersion.startsWith("SSH-2.0-")) << result.serverVersion.toStdString();
    EXPECT_EQ(result.uname, SshWorkspace::_clip(localUname(), 80));

    QFile hostKey(server->dir() + "/host_ed25519.pub");
    ASSERT_TRUE(hostKey.open(QIODevice::ReadOnly));
    const QByteArray blob = QByteArray::fromBase64(hostKey.readAll().split(' ').value(1));
    EXPECT_EQ(SshKnownHosts(knownHosts).fingerprint("127.0.0.1", server->port()).value_or(""),
              SshKnownHosts::fingerprintOf(blob));
    EXPECT_TRUE(noSessionLeft());
}

TEST_F(SshWorkspaceTest, ABannerBeforeTheEchoIsShownClipped) {
    const QString banner = "Welcome to the build host, all activity is logged and reviewed daily";
    const QString bannerKey = server->newClientKey(
        "banner", {}, "command=\"echo '" + banner + "'; eval \\\"$SSH_ORIGINAL_COMMAND\\\"\"");
    const SshConnectResult result = run(workspace().testConnection(config(bannerKey)), kConnectWait);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "已登录但 exec 验证异常：`echo ok` 返回「" + banner.left(40) + "…」");
    EXPECT_TRUE(result.serverVersion.startsWith("SSH-2.0-"));
    EXPECT_EQ(result.uname, "");
}

TEST_F(SshWorkspaceTest, EachFailureIsToldInItsOwnWords) {
    const QString locked = server->newClientKey("locked", "correct horse");
    const QString stranger = server->newClientKey("stranger", {}, {}, false);
    QTcpServer silent;  // accepts the connection and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 closedPort = test::freePort();  // nothing listens there

    SshWorkspaceConfig withPassphrase = config(locked);
    withPassphrase.passphrase = "correct horse";
    const SshConnectResult unlocked = run(workspace().testConnection(withPassphrase), kConnectWait);
    EXPECT_TRUE(unlocked.ok) << unlocked.error.toStdString();
    SshWorkspaceConfig wrongPassphrase = withPassphrase;
    wrongPassphrase.passphrase = "wrong";
    SshWorkspaceConfig password = config("hunter2");
    password.auth = "密码";
    SshWorkspaceConfig refusedPort = config();
    refusedPort.port = closedPort;
    SshWorkspaceConfig mute = config();
    mute.port = silent.serverPort();

    struct Case {
        SshWorkspaceConfig config;
        QString text;
    };
    const Case cases[] = {
        {config(locked), "私钥受口令保护：请填写密钥口令"},
        {wrongPassphrase, "私钥受口令保护：请填写密钥口令"},
        {config("-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----\n"),
         "私钥解析失败：请粘贴 OpenSSH 私钥全文（-----BEGIN ... PRIVATE KEY-----）"},
        {config(stranger), "认证失败：用户名/密码或私钥未被服务器接受"},
        {password, "认证失败：用户名/密码或私钥未被服务器接受"},
        {refusedPort, "网络错误：Connection refused"},
    };
    for (const Case& c : cases) {
        const SshConnectResult result = run(workspace().testConnection(c.config), kConnectWait);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.text);
        EXPECT_EQ(result.serverVersion, "");
    }

    SshWorkspaceLimits shortened = roomy();
    shortened.client.handshake = 1s;
    const QString silence = run(workspace(shortened).testConnection(mute), kConnectWait).error;
    EXPECT_TRUE(silence.startsWith("SSH 握手失败/超时：") || silence == "操作超时") << silence.toStdString();
    EXPECT_TRUE(noSessionLeft());
}

TEST_F(SshWorkspaceTest, ListsFoldersFirstByLowerCaseNameOverSftp) {
    const QString folder = test::freshFolder("remote");
    QDir().mkpath(folder + "/docs");
    QDir().mkpath(folder + "/Docs");
    QFile file(folder + "/b.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    ASSERT_TRUE(QFile::link(folder + "/Docs", folder + "/a-link"));

    const SshListing listing = run(workspace().listDir(config(), folder), kConnectWait);
    EXPECT_EQ(listing.path, folder);
    ASSERT_EQ(listing.entries.size(), 4);
    QStringList names;
    for (const SshDirEntry& entry : listing.entries)
        names << entry.name;
    EXPECT_EQ(QStringList(names.mid(0, 2)).join(',').toLower(), "docs,docs");
    EXPECT_EQ(names.mid(2), QStringList({"a-link", "b.txt"}));
    EXPECT_TRUE(listing.entries[0].isDir && listing.entries[1].isDir);
    EXPECT_FALSE(listing.entries[2].isDir) << "a link to a folder is no folder";
    EXPECT_EQ(listing.entries[3].size, 5);
    ASSERT_TRUE(listing.entries[3].mtime);
    EXPECT_LE(qAbs(listing.entries[3].mtime->secsTo(QDateTime::currentDateTime())), 600);

    const passwd* user = ::getpwuid(::getuid());
    EXPECT_EQ(run(workspace().listDir(config(), {}), kConnectWait).path, QDir(user->pw_dir).canonicalPath());

    try {
        run(workspace().listDir(config(), folder + "/missing"), kConnectWait);
        ADD_FAILURE() << "listed a folder that is not there";
    } catch (const SshError& error) {
        EXPECT_EQ(SshWorkspace::describeError(error), "sftp 错误：No such file（code 2）");
    }
    EXPECT_TRUE(noSessionLeft());
}

}  // namespace
