// The workspace page over the real backend, and its SSH form and remote browser against a real
// OpenSSH server on loopback.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "harness/core/secret_store.h"
#include "support/backend_fixture.h"
#include "support/ssh_server.h"
#include "support/test_support.h"
#include "ui/workspace/workspace_page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// A new SSH connection can take many seconds on a loaded machine.
constexpr auto kConnectWait = std::chrono::seconds(60);

// A key store whose writes the system refuses.
class RefusingSecretStore : public MemorySecretStore {
public:
    // Reports failure without storing anything; the other operations are inherited and work as
    // usual.
    QCoro::Task<bool> write(QString, QString) override { co_return false; }
};

// Joins a running backend with an SSH server shared by the whole suite. Each test gets its own
// client, stores and page controller.
class WorkspaceOverOpenSsh : public test::BackendFixture, protected test::SuiteSshServer {
protected:
    static void SetUpTestSuite() { startSuiteServer(); }
    static void TearDownTestSuite() { stopSuiteServer(); }

    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        // One secret store serves the settings, the SSH workspace and the page, so what one of
        // them saves the others can read.
        secrets = std::make_shared<MemorySecretStore>();
        settings = std::make_unique<PersonaStore>(secrets);
        // A fresh folder gives each test its own known_hosts file, so host keys recorded by one
        // test do not affect the next.
        ssh = std::make_shared<SshWorkspace>(secrets, test::freshFolder("ssh") + "/known_hosts");
        page = std::make_unique<WorkspacePageController>(*settings, ssh, secrets, requestThrough(*client));
    }

    QVariantMap fields(const QString& secret, const QString& passphrase = {}) const {
        return {{"host", " 127.0.0.1 "}, {"port", QString::number(server->port())}, {"user", server->user()},
                {"secret", secret}, {"passphrase", passphrase}};
    }
    // Builds a configuration directly, without the form or the store, for the browser tests, which
    // need a login but no saved workspace.
    static SshWorkspaceConfig settingsOf(const QString& secret) {
        SshWorkspaceConfig c;
        c.host = "127.0.0.1";
        c.port = server->port();
        c.user = server->user();
        c.auth = "私钥";
        c.secret = secret;
        return c;
    }
    // Returns true at once if no test is running, so it only means something after test() has set
    // testing(). False means that the time ran out.
    bool tested(SshFormController& form) { return spinUntil([&] { return !form.testing(); }, kConnectWait); }

    // The client comes first so that it is destroyed last: the page sends its requests through it.
    std::unique_ptr<BackendClient> client;
    std::shared_ptr<MemorySecretStore> secrets;
    std::unique_ptr<PersonaStore> settings;
    std::shared_ptr<SshWorkspace> ssh;
    std::unique_ptr<WorkspacePageController> page;
};

TEST_F(WorkspaceOverOpenSsh, ALocalWorkspaceIsARealFolderInTheSandbox) {
    page->load();
    ASSERT_TRUE(spinUntil([&] { return !page->loading(); }));
    EXPECT_EQ(page->error(), "");
    ASSERT_FALSE(page->sandboxRoot().isEmpty());
    QSignalSpy toasts(page.get(), &WorkspacePageController::toast);
    page->createLocal();
    ASSERT_TRUE(spinUntil([&] { return toasts.size() == 1; }));
    const QString root = page->root();
    // The folder is expected at a set name below the root the backend reported, and the next check
    // finds it on the real disk.
    EXPECT_EQ(root, page->sandboxRoot() + "/workspace");
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_EQ(page->localStatus(), "ready");
    EXPECT_EQ(toasts[0][0].toString(), "本地工作区已创建：" + root);
    // Searches the whole answer as text, so the check does not depend on which field holds the
    // environment's name. It shows that the backend itself took over the change.
    EXPECT_NE(dispatch("rpc", Json{{"action", "sandbox_policy"}}).dump().find("工作区沙箱"), std::string::npos);

    // Puts a file into the workspace, so deleting it has to remove a folder that is not empty.
    QFile kept(root + "/notes.txt");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("x");
    kept.close();
    page->deleteLocal();
    // The spy keeps counting, so 2 means one more toast after the one for the creation.
    ASSERT_TRUE(spinUntil([&] { return toasts.size() == 2; }));
    EXPECT_EQ(toasts[1][0].toString(), "已清除工作区记录及沙箱内目录");
    EXPECT_FALSE(QDir(root).exists());
    EXPECT_EQ(settings->sandboxEnvironment(), "内置沙箱");
    // The backend's policy follows the store, so commands no longer go to the deleted workspace.
    EXPECT_NE(dispatch("rpc", Json{{"action", "sandbox_policy"}}).dump().find("内置沙箱"), std::string::npos);
}

TEST_F(WorkspaceOverOpenSsh, TheFormTestsSavesAndKeepsSavedSecretsOutOfTheView) {
    // sshForm() returns a bare pointer; here the test takes ownership of the form and destroys it.
    std::unique_ptr<SshFormController> form(page->sshForm());
    EXPECT_EQ(form->port(), "22");
    form->chooseAuth("私钥");
    // Validation never reaches the network.
    const struct {
        QVariantMap fields;
        QString message;
    } invalid[] = {
        {{{"host", "   "}, {"port", "22"}, {"user", "u"}, {"secret", key}}, "请填写有效主机、用户名与端口（1~65535）"},
        {{{"host", "h"}, {"port", "0"}, {"user", "u"}, {"secret", key}}, "请填写有效主机、用户名与端口（1~65535）"},
        {{{"host", "h"}, {"port", "65536"}, {"user", "u"}, {"secret", key}}, "请填写有效主机、用户名与端口（1~65535）"},
        {{{"host", "h"}, {"port", "abc"}, {"user", "u"}, {"secret", key}}, "请填写有效主机、用户名与端口（1~65535）"},
        {{{"host", "h"}, {"port", "22"}, {"user", ""}, {"secret", key}}, "请填写有效主机、用户名与端口（1~65535）"},
        {{{"host", "h"}, {"port", "22"}, {"user", "u"}, {"secret", ""}}, "请粘贴 OpenSSH 私钥文本"},
    };
    // The ports 0 and 65536 lie just outside the range, "abc" is no number, and a host of blanks
    // counts as empty. The refusal is immediate: when test() returns, no test is running and the
    // message is set.
    for (const auto& c : invalid) {
        form->test(c.fields);
        EXPECT_FALSE(form->testing());
        EXPECT_EQ(form->message(), c.message);
    }
    form->chooseAuth("密码");
    // A password made of blanks is refused as missing, unlike the key box below.
    form->test({{"host", "h"}, {"port", "22"}, {"user", "u"}, {"secret", "   "}});
    EXPECT_EQ(form->message(), "请输入密码");

    // A key box of spaces passes the check and fails at the key's decoding.
    form->chooseAuth("私钥");
    form->test(fields("   "));
    ASSERT_TRUE(tested(*form));
    EXPECT_FALSE(form->passed());
    EXPECT_EQ(form->message(), "私钥解析失败：请粘贴 OpenSSH 私钥全文（-----BEGIN ... PRIVATE KEY-----）");
    // A failed test must leave nothing in the store.
    EXPECT_FALSE(run(ssh->load()).has_value());

    // Replaces the form's clock, so the time of verification can be compared exactly.
    form->now = [] { return QDateTime(QDate(2026, 12, 15), QTime(21, 30, 5)); };
    form->test(fields(key + "\n"));
    // testing() is already true when test() returns. The wait that follows relies on this;
    // otherwise it would end before the connection is tried.
    EXPECT_TRUE(form->testing());
    ASSERT_TRUE(tested(*form));
    ASSERT_TRUE(form->passed()) << form->message().toStdString();
    EXPECT_TRUE(form->message().startsWith("握手成功 · SSH-2.0-")) << form->message().toStdString();
    EXPECT_TRUE(form->message().contains("\n远端："));
    // No separate save is called: a test that passes stores the configuration itself.
    const std::optional<SshWorkspaceConfig> saved = run(ssh->load());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->host, "127.0.0.1");
    EXPECT_EQ(saved->secret, key + "\n");  // the key as pasted, its line break kept
    EXPECT_EQ(saved->verifiedAt, "2026-12-15T21:30:05");
    EXPECT_FALSE(saved->remoteInfo.isEmpty());
    // The test reports the form's success itself, as no view is there to do it. The page picks up
    // the stored configuration some time later, hence the wait.
    page->formFinished(nullptr, true);
    ASSERT_TRUE(spinUntil([&] { return page->hasSsh(); }));
    EXPECT_TRUE(page->sshVerified());

    // Editing: the saved key is not handed back; an empty box keeps it, another method drops it.
    std::unique_ptr<SshFormController> edit(page->sshForm());
    EXPECT_EQ(edit->auth(), "私钥");
    EXPECT_EQ(edit->secretHint(), SshFormController::kKeptSecret);
    EXPECT_EQ(edit->host(), "127.0.0.1");
    // The secret box is empty and the method is unchanged, so the saved key is used. The server
    // accepts the login, which shows that the real key was sent and not the hint's text.
    edit->test(fields(""));
    ASSERT_TRUE(tested(*edit));
    EXPECT_TRUE(edit->passed()) << edit->message().toStdString();
    edit->chooseAuth("密码");
    // A change of method clears the earlier success, its message and the hint, because none of
    // them applies to the new method.
    EXPECT_FALSE(edit->passed());
    EXPECT_EQ(edit->message(), "");
    EXPECT_EQ(edit->secretHint(), "");
    edit->test(fields(""));
    EXPECT_EQ(edit->message(), "请输入密码");
}

TEST_F(WorkspaceOverOpenSsh, AFormClosedDuringItsTestSavesNothing) {
    std::unique_ptr<SshFormController> form(page->sshForm());
    form->chooseAuth("私钥");
    form->test(fields(key));
    ASSERT_TRUE(form->testing());
    // Closes the form while its connection attempt is still under way. The form object itself
    // stays alive until the test ends.
    form->close();
    // The test runs to its end on its own connection; nothing of it may be saved.
    ASSERT_TRUE(spinUntil([&] { return server->sessions() == 0; }, kConnectWait));
    QTest::qWait(300);  // a window in which the finished test must not save anything
    EXPECT_FALSE(run(ssh->load()).has_value());
}

TEST_F(WorkspaceOverOpenSsh, ASaveTheKeyStoreRefusesIsReported) {
    auto refusing = std::make_shared<RefusingSecretStore>();
    auto refusingSsh = std::make_shared<SshWorkspace>(refusing, test::freshFolder("ssh2") + "/known_hosts");
    // Built directly, because the page's own form would save through the fixture's working store.
    // The nullopt means that there is no earlier configuration to edit.
    SshFormController form(std::nullopt, refusingSsh, requestThrough(*client));
    form.chooseAuth("私钥");
    form.test(fields(key));
    ASSERT_TRUE(tested(form));
    // The login succeeds, yet the form does not count as passed without a saved configuration. The
    // message has to tell both halves.
    EXPECT_FALSE(form.passed());
    EXPECT_TRUE(form.message().startsWith("连接成功，但配置保存失败：")) << form.message().toStdString();
}

TEST_F(WorkspaceOverOpenSsh, TheBrowserListsRemoteFoldersAndKeepsTheLastOneOnFailure) {
    const QString top = test::freshFolder("remote");
    QDir(top).mkpath("Sub/inner");
    QDir(top).mkpath("alpha");
    QFile file(top + "/Big.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1536, 'x'));
    file.close();
    // A name with markup, an entity and non-ASCII characters. It must come back exactly as
    // written, neither interpreted nor escaped.
    QFile odd(top + "/<b>名字&amp;<i>.txt");
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    odd.close();

    SshBrowserController browser(settingsOf(key), ssh, requestThrough(*client));
    // The browser counts as loading before its first load, so a view never shows an empty folder
    // that has not been read.
    EXPECT_TRUE(browser.loading());
    EXPECT_FALSE(browser.canGoUp());
    browser.load(top);
    ASSERT_TRUE(spinUntil([&] { return !browser.loading(); }, kConnectWait));
    ASSERT_EQ(browser.error(), "");
    EXPECT_EQ(browser.path(), top);
    RemoteEntryModel* entries = browser.entries();
    QStringList names;
    for (int i = 0; i < entries->rowCount(); ++i)
        names << entries->data(entries->index(i), RemoteEntryModel::NameRole).toString();
    // Folders come first and upper or lower case is ignored: "alpha" stands before "Sub", although
    // by byte value "S" would come first. Among the files "<" sorts before "B".
    EXPECT_EQ(names, (QStringList{"alpha", "Sub", "<b>名字&amp;<i>.txt", "Big.bin"}));
    EXPECT_EQ(entries->data(entries->index(0), RemoteEntryModel::SubtitleRole).toString(), "目录");
    // 1536 bytes divided by 1024 give the 1.5 KB.
    EXPECT_TRUE(entries->data(entries->index(3), RemoteEntryModel::SubtitleRole).toString().startsWith("1.5 KB · "));

    browser.open(1);  // "Sub"
    // open() has to set loading before it returns. If it did not, this wait would end on the old
    // listing.
    ASSERT_TRUE(spinUntil([&] { return !browser.loading(); }, kConnectWait));
    EXPECT_EQ(browser.path(), top + "/Sub");
    EXPECT_EQ(entries->rowCount(), 1);
    browser.open(0);  // "inner", empty
    ASSERT_TRUE(spinUntil([&] { return !browser.loading(); }, kConnectWait));
    // An empty folder is a valid listing with no rows, not an error.
    EXPECT_EQ(entries->rowCount(), 0);
    EXPECT_TRUE(browser.canGoUp());
    browser.goUp();
    ASSERT_TRUE(spinUntil([&] { return !browser.loading(); }, kConnectWait));
    EXPECT_EQ(browser.path(), top + "/Sub");

    // A folder gone meanwhile: the error shows, the path and entries of the last listing stay.
    QDir(top + "/Sub/inner").removeRecursively();
    browser.open(0);
    ASSERT_TRUE(spinUntil([&] { return !browser.loading(); }, kConnectWait));
    EXPECT_FALSE(browser.error().isEmpty());
    EXPECT_EQ(browser.path(), top + "/Sub");
    EXPECT_EQ(entries->rowCount(), 1);
    // Recreated empty, so the reload gives a visibly different result: no rows where one stood.
    // Success also shows that it lists the path still displayed, as the folder that failed does
    // not exist.
    QDir(top + "/Sub").removeRecursively();
    QDir(top).mkpath("Sub");
    browser.reload();  // "重试" lists the earlier folder again
    ASSERT_TRUE(spinUntil([&] { return !browser.loading(); }, kConnectWait));
    EXPECT_EQ(browser.error(), "");
    EXPECT_EQ(entries->rowCount(), 0);
}

TEST_F(WorkspaceOverOpenSsh, TheNewestOfOverlappingLoadsDecides) {
    const QString top = test::freshFolder("overlap");
    QDir(top).mkpath("a");
    QDir(top).mkpath("b");
    SshBrowserController browser(settingsOf(key), ssh, requestThrough(*client));
    // The second load starts without waiting for the first, so two connections overlap and may
    // finish in either order.
    browser.load(top + "/a");
    browser.load(top + "/b");
    ASSERT_TRUE(spinUntil([&] { return !browser.loading(); }, kConnectWait));
    // Whichever connection finishes first, the folder asked for last is the one shown.
    ASSERT_TRUE(spinUntil([&] { return server->sessions() == 0; }, kConnectWait));
    EXPECT_EQ(browser.path(), top + "/b");
}

}  // namespace
