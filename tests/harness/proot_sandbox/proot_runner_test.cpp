/*
 * Checks how shell commands run under proot, from the argument list to the result map. The first
 * fixture installs a small busybox userland for each test and starts real processes in it; the
 * later tests need no installation and look at refusals, a failing start and the arguments. A run
 * normally ends with a report from the shell that carries its exit code and folder. Several tests
 * settle what the result holds when that report is missing or when proot outlives it.
 */
#include "harness/proot_sandbox/proot_runner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "harness/proot_sandbox/proot_sandbox.h"
#include "harness/store/harness_store.h"
#include "rootfs_archive.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// A busybox userland installed through the installer from a loopback server, with the system's
// proot (Debian's: no "-l").
class ProotRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo::exists("/usr/bin/proot") && QFileInfo::exists("/bin/busybox"))
            << "the set-up script installs proot and busybox-static";
        const QByteArray rootfs = tarGz(busyboxRootfs());
        // The handler owns a copy of the archive, since it lives on in the server after this
        // function's local is gone.
        server = std::make_unique<LoopbackHttpServer>([rootfs](const HttpRequest& request) {
            return request.path == "/rootfs.tar.gz" ? HttpAnswer(200, {}, rootfs) : HttpAnswer(404);
        });
        UserlandTable table;
        table.rootfsName = "busybox-rootfs";
        table.systemProot = "/usr/bin/proot";
        // Checksum and size are computed from the very bytes the server sends, so the table always
        // describes the download correctly.
        table.downloads = {
            {UserlandArtifact::Role::Rootfs, server->url("/rootfs.tar.gz"),
             QString::fromLatin1(QCryptographicHash::hash(rootfs, QCryptographicHash::Sha256).toHex()),
             rootfs.size()}};
        store = std::make_unique<HarnessStore>(freshFolder("store") + "/pavlune_harness");
        userland = std::make_unique<ProotSandbox>(*store, table);
        userland->install({});
        // install() returns before the work is done, so its status is polled. "installing" also
        // turns false after a failure, which is why installed() is asked separately.
        ASSERT_TRUE(spinUntil([&] { return !userland->status()["installing"].get<bool>(); }, 60s));
        ASSERT_TRUE(userland->installed()) << userland->status().dump();
    }

    ShellResult shell(const QString& command, const QString& cwd = ".",
                      std::chrono::milliseconds limit = ProotRunner::kDefaultLimit) {
        const auto result = run(userland->run(command, cwd, {true, limit}), 30s);
        EXPECT_TRUE(result.has_value());
        // The expectation above doesn't stop the helper, so a missing result becomes an empty one
        // instead of being dereferenced.
        return result.value_or(ShellResult{});
    }

    // The sandbox is built on a reference to the store. Members are destroyed in reverse order, so
    // it goes before the store and the server.
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<HarnessStore> store;
    std::unique_ptr<ProotSandbox> userland;
};

TEST_F(ProotRunTest, CommandsReportOutputStatusAndFolder) {
    // Folders made under the rootfs on the host appear inside at the same path without that
    // prefix, here as /root/src. The sandbox folder appears as /workspace.
    QDir().mkpath(userland->layout().rootfsDir + "/root/src");
    QFile shared(store->sub("sandbox") + "/shared.txt");
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("from the sandbox folder");
    shared.close();
    struct Case {
        const char* command;
        const char* cwd;
        const char* out;
        int code;
        const char* endsIn;
    };
    // A reported run has one line feed added after the command's own output: "echo hi" gives two,
    // while the shared file, which ends without one, gets just that one. A relative folder starts
    // at /root, and "cd /tmp" shows that the folder returned is the one the shell ended in. The
    // user id 0 comes from proot's "-0".
    const Case cases[] = {
        {"echo hi", ".", "hi\n\n", 0, "/root"},
        {"pwd", "src", "/root/src\n\n", 0, "/root/src"},
        {"cat shared.txt", "/workspace", "from the sandbox folder\n", 0, "/workspace"},
        {"cd /tmp", ".", "\n", 0, "/tmp"},
        {"false", ".", "\n", 1, "/root"},
        // The shell ends before its report: the output as it came, proot's code, the folder given.
        {"echo bye; exit 3", "src", "bye\n", 3, "src"},
        {"echo $HOME $LANG $PROOT_NO_SECCOMP; id -u", ".", "/root C.UTF-8 1\n0\n\n", 0, "/root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ShellResult result = shell(c.command, c.cwd);
        EXPECT_EQ(result.stdoutText, c.out);
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(result.ok, c.code == 0);
        // A non-zero code is repeated as the error text, such as "exit 3"; success leaves it
        // empty.
        EXPECT_EQ(result.error, c.code == 0 ? QString() : "exit " + QString::number(c.code));
        EXPECT_EQ(result.cwd, c.endsIn);
        const Json map = result.toJson();
        EXPECT_EQ(map["debian"], true);
        EXPECT_EQ(map["real"], true);
        EXPECT_EQ(map["cube"], "shell");
    }
}

TEST_F(ProotRunTest, OutputThatIsNotUtf8IsReplacedNotRefused) {
    // The shell's printf turns \377 into the byte 0xFF, which can't occur in UTF-8 and is decoded
    // as U+FFFD, with the text after it kept.
    const ShellResult result = shell("printf '\\377ok\\n'");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdoutText, QString(QChar(0xFFFD)) + "ok\n\n");
}

TEST_F(ProotRunTest, ACommandPastItsLimitIsKilledWithEverythingItStarted) {
    // The wait holds the shell until the limit of 1.5 s, so it never gets to report: the code is
    // 124 and the folder stays as given. Output written before the kill, the child's process id,
    // is still returned.
    const ShellResult result = shell("sleep 30 & echo $!; wait", ".", 1500ms);
    EXPECT_EQ(result.exitCode, 124);
    EXPECT_EQ(result.error, "exit 124");
    EXPECT_EQ(result.cwd, ".");
    bool numeric = false;
    // proot sets up no process namespace of its own, so the id printed inside is valid on the host
    // too.
    const qint64 pid = result.stdoutText.trimmed().toLongLong(&numeric);
    ASSERT_TRUE(numeric) << result.stdoutText.toStdString();
    // The sleep would last 30 s, so a process gone within these 5 s was killed and didn't just
    // finish.
    EXPECT_TRUE(spinUntil([&] { return processGone(pid); }, 5s));
}

TEST_F(ProotRunTest, ABackgroundChildThatKeepsProotAliveDoesNotHideTheReport) {
    // Without a wait the shell ends at once, but proot stays until its last child is gone and so
    // runs into the limit.
    const ShellResult result = shell("sleep 30 & echo $!", ".", 5s);
    // The shell reported before the limit; only proot was still waiting for its child.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.cwd, "/root");
    const qint64 pid = result.stdoutText.trimmed().toLongLong();
    // toLongLong() gives 0 for text that is no number, so this also catches missing output.
    ASSERT_GT(pid, 0) << result.stdoutText.toStdString();
    EXPECT_TRUE(spinUntil([&] { return processGone(pid); }, 5s));
}

TEST_F(ProotRunTest, ProvisioningFindsAnExistingRuntime) {
    const QString bin = userland->layout().rootfsDir + "/usr/local/bin";
    QDir().mkpath(bin);
    // Two scripts that print a version are enough to pass for an installed runtime.
    for (const auto& [name, version] : {std::pair{"node", "v20.11.1"}, std::pair{"npm", "10.2.4"}}) {
        QFile stub(bin + "/" + name);
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write(QByteArray("#!/bin/sh\necho ") + version + "\n");
        // Must come before the script is run: it flushes the text, and Linux refuses to execute a
        // file still open for writing.
        stub.close();
        stub.setPermissions(stub.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeOther);
    }
    const Json js = run(userland->provisionJs(), 30s);
    // The detail joins what the two stubs printed, node first, so both were really run.
    EXPECT_EQ(js, Json({{"ok", true}, {"detail", "already: v20.11.1 / 10.2.4"}}));
}

TEST_F(ProotRunTest, ProvisioningWithoutAPackageManagerReportsTheMissingRuntime) {
    const Json js = run(userland->provisionJs(), 30s);
    EXPECT_EQ(js["ok"], false);
    // The busybox userland has neither node nor a package manager. Just the ending is compared,
    // which leaves room for other text before it.
    EXPECT_TRUE(qs(js["detail"].get<std::string>()).endsWith("js-missing")) << js.dump();
    EXPECT_EQ(js["error"], js["detail"]);
}

TEST(ProotRunnerTest, NothingRunsBeforeTheInstallation) {
    HarnessStore store(freshFolder("store") + "/pavlune_harness");
    UserlandTable table;
    table.systemProot = "/usr/bin/proot";
    ProotSandbox userland(store, table);
    // No value at all means that there is no userland to run in, as distinct from a result with
    // "ok" false, which describes an attempt.
    EXPECT_FALSE(run(userland.run("echo hi", ".")));
}

TEST(ProotRunnerTest, AProotThatCannotStartAnswersWhy) {
    HarnessStore store(freshFolder("store") + "/pavlune_harness");
    UserlandLayout layout = UserlandLayout::of(store, nullptr);
    // Replaces the path in an otherwise normal layout, so starting the process is what fails.
    layout.prootBin = layout.extDir + "/no-such-proot";
    const ShellResult result = run(ProotRunner(layout, false).run("echo hi", "src"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.exitCode);
    EXPECT_TRUE(result.error.startsWith("Debian 用户态无法启动（")) << result.error.toStdString();
    // The whole map is compared, which also shows that "real", true for runs that took place, is
    // absent here. The folder comes back as given.
    EXPECT_EQ(result.toJson(), Json({{"ok", false},
                                     {"stdout", ""},
                                     {"error", u8(result.error)},
                                     {"cwd", "src"},
                                     {"cube", "shell"},
                                     {"debian", true}}));
}

TEST(ProotRunnerTest, ArgumentsPassLinkEmulationOnlyWhereProotHasIt) {
    HarnessStore store(freshFolder("store") + "/pavlune_harness");
    const UserlandLayout layout = UserlandLayout::of(store, nullptr);
    // proot reads options up to the first word that isn't one, so the shell and its script must
    // come last. The script is a single argument and needs no quoting.
    const QStringList expected{"-0",
                               "-r",
                               layout.rootfsDir,
                               "-w",
                               "/root",
                               "-b",
                               "/dev",
                               "-b",
                               "/proc",
                               "-b",
                               "/sys",
                               "-b",
                               layout.sandboxDir + ":/workspace",
                               "/bin/sh",
                               "-c",
                               "S"};
    EXPECT_EQ(ProotRunner(layout, false).arguments("S"), expected);
    QStringList withLinks = expected;
    // Index 1 puts the switch right after "-0"; the rest of the list must stay the same.
    withLinks.insert(1, "-l");
    EXPECT_EQ(ProotRunner(layout, true).arguments("S"), withLinks);
}

}  // namespace
