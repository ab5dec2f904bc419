/*
 * Drives the QQ sandbox login through the hub's "im_event" topic, with shell scripts in place of
 * the real tools. A test writes the tool's script, starts the login and then polls the status,
 * which moves from waiting to confirmed or error according to what the script prints and whether
 * it ends. The scripts have to be in place before the start command, because that is when they are
 * run. Further checks cover the limit on kept output and the rule for success lines directly.
 */
#include <QDir>
#include <QFile>

#include "harness/core/secret_store.h"
#include "harness/im_service/im_service.h"
#include "harness/im_service/qq_sandbox_controller.h"
#include "harness/shell/managed_proc.h"
#include "harness/shell/shell_runner.h"
#include "support/backend_fixture.h"

namespace pavlune {
namespace {

using test::run;

// The QQ sandbox login against fake `node` and `npx` first on the path: the real daemon command
// runs, and the fake tool prints what each test gives it.
class QqSandboxTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // A folder of the test's own also collects the marks the scripts leave, such as "calls",
        // so their absence can be checked.
        bin = test::freshFolder("fake-bin");
        writeScript("node", "#!/bin/sh\necho v20.11.0\n");
        // The plug-in step answers at once; the tool itself runs the test's script.
        writeScript("npx", QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1/calls'\n"
                                          "case \"$*\" in *' plugin '*) echo 'npm warn plugin success'; exit 0;; esac\n"
                                          "exec /bin/sh '%1/tool.sh'\n")
                               .arg(bin));
        // PATH belongs to the whole process, so the old value is kept here and put back in
        // TearDown().
        path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ":" + path);
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [](Json) -> QCoro::Task<Json> { co_return Json::object(); },
            []() -> QCoro::Task<Json> { co_return Json::object(); });
        im->registerTopics(topics);
    }

    // The hub goes first, so that it never works with the restored path, on which the real tools
    // may be found.
    void TearDown() override {
        im.reset();
        qputenv("PATH", path);
    }

    void writeScript(const QString& name, const QString& text) {
        test::writeFile(bin + "/" + name, text.toUtf8());
        // The path lookup only accepts executable files, so writing the script alone is not
        // enough.
        QFile::setPermissions(bin + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Needs no execute permission, as the fake `npx` hands this file to the shell.
    void tool(const QString& script) { test::writeFile(bin + "/tool.sh", script.toUtf8()); }

    Json event(const QString& action) { return run((*topics.find("im_event"))({{"action", u8(action)}})); }
    // Returns the last reply even when the wanted status did not come within ten seconds, so
    // callers have to check the status themselves.
    Json settled(const QString& wanted) {
        Json reply;
        test::spinUntil([&] {
            reply = event("qq_sandbox_status");
            return textAt(reply, "status") == wanted;
        }, 10s);
        return reply;
    }

    QString bin;
    QByteArray path;
    TopicTable topics;
    std::unique_ptr<ShellRunner> shell;
    std::unique_ptr<ImService> im;
};

TEST_F(QqSandboxTest, TheToolsOwnSuccessLineConfirmsWithItsBindLink) {
    // The script mixes in traps: a link to documentation before the bind link, a package notice
    // with the word "success", and punctuation right behind the bind link. The final read keeps it
    // waiting for input instead of ending.
    tool("echo 'docs: https://example.org/docs.'\n"
         "echo 'npm notice 12 packages installed: success'\n"
         "echo '请用 QQ 扫码绑定 (https://q.qq.com/qbot/bind?code=7).'\n"
         "read line\n");
    EXPECT_EQ(event("qq_sandbox_status"), Json({{"active", false}, {"status", "idle"}}));
    const Json started = event("qq_sandbox_start");
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
    EXPECT_EQ(started["status"], "waiting");
    Json waiting;
    // Waits for the bind link in particular, since the documentation link is printed first and
    // could be reported until the other one is read.
    ASSERT_TRUE(test::spinUntil([&] {
        waiting = event("qq_sandbox_status");
        return waiting.contains("qr_content") && textAt(waiting, "qr_content").contains("qbot");
    }, 10s)) << waiting.dump();
    // The package runner's "success" did not confirm anything.
    EXPECT_EQ(waiting["status"], "waiting");
    // The bracket and the full stop after the link are not part of it.
    EXPECT_EQ(waiting["qr_content"], "https://q.qq.com/qbot/bind?code=7");
    EXPECT_EQ(waiting["expires_in"], 300);
    // The fake `npx` appends its arguments to this file on each call, so the plug-in step can be
    // checked after the fact.
    const QString calls = QString::fromUtf8(test::fileBytes(bin + "/calls"));
    EXPECT_TRUE(calls.contains("@deepseek-ai/dud@1.0.0 plugin --profile qqbot add @tencent-connect/dud-qqbot@1.0.0"))
        << calls.toStdString();
    event("qq_sandbox_cancel");
}

TEST_F(QqSandboxTest, ConfirmedStaysConfirmed) {
    // The last command keeps the process alive, so the confirmation comes from the printed line
    // and not from the tool's end.
    tool("echo 'https://example.org/docs'\necho 'Login Success'\nexec sleep 3600\n");
    ASSERT_TRUE(event("qq_sandbox_start")["ok"].get<bool>());
    const Json confirmed = settled("confirmed");
    EXPECT_EQ(confirmed["status"], "confirmed");
    // With no bind link printed, the first ordinary link is reported instead.
    EXPECT_EQ(confirmed["qr_content"], "https://example.org/docs");
    // Asking again must not change a confirmed login; only the cancel takes it back to idle.
    EXPECT_EQ(event("qq_sandbox_status")["status"], "confirmed");
    EXPECT_EQ(event("qq_sandbox_cancel")["status"], "idle");
    EXPECT_EQ(event("qq_sandbox_status")["status"], "idle");
}

TEST_F(QqSandboxTest, AnEndedToolGivesTheTailOfItsOutput) {
    // Each line is 49 digits and a newline, so 30 lines make 1500 characters, more than the error
    // text may quote.
    tool("i=0; while [ $i -lt 30 ]; do printf '%049d\\n' $i; i=$((i+1)); done\nexit 1\n");
    ASSERT_TRUE(event("qq_sandbox_start")["ok"].get<bool>());
    const Json failed = settled("error");
    EXPECT_EQ(failed["active"], false);
    const QString error = textAt(failed, "error");
    const QString prefix = "dud 进程已退出（exit=1），未检测到扫码绑定。尾部输出：\n";
    ASSERT_TRUE(error.startsWith(prefix)) << error.toStdString();
    // Just the last 1000 of the 1500 characters follow the fixed prefix.
    EXPECT_EQ(error.size() - prefix.size(), 1000);
}

TEST_F(QqSandboxTest, CancelEndsTheWholeProcessGroup) {
    // The background child has a process id of its own, so ending only the tool would leave it
    // running. The script writes that id to a file for the test.
    tool(QStringLiteral("sleep 3600 &\necho $! > '%1/child'\necho ready\nexec sleep 3600\n").arg(bin));
    ASSERT_TRUE(event("qq_sandbox_start")["ok"].get<bool>());
    // Waits for content, not for the file, because the shell creates the file before the id is
    // written.
    ASSERT_TRUE(test::spinUntil([&] { return !test::fileBytes(bin + "/child").trimmed().isEmpty(); }, 10s));
    const qint64 child = test::fileBytes(bin + "/child").trimmed().toLongLong();
    // The child has to be alive before the cancel, or its absence afterwards would prove nothing.
    ASSERT_FALSE(test::processGone(child));
    EXPECT_EQ(event("qq_sandbox_cancel")["status"], "idle");
    EXPECT_TRUE(test::spinUntil([&] { return test::processGone(child); }, 5s));
}

TEST_F(QqSandboxTest, WithoutNodeItSaysHowToInstallAndInstallsNothing) {
    // Replaces the working script from SetUp(); 127 is the status a shell gives for a command it
    // cannot find.
    writeScript("node", "#!/bin/sh\nexit 127\n");
    // The fake installer leaves a mark when it is run, so the missing file below shows that
    // nothing was installed. The missing "calls" file shows the same for `npx`.
    writeScript("apt-get", QStringLiteral("#!/bin/sh\ntouch '%1/apt-ran'\n").arg(bin));
    const Json reply = event("qq_sandbox_start");
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_TRUE(textAt(reply, "error").startsWith("沙箱里没有 Node.js")) << reply.dump();
    EXPECT_TRUE(textAt(reply, "error").contains("apt install nodejs npm"));
    EXPECT_FALSE(QFile::exists(bin + "/apt-ran"));
    EXPECT_FALSE(QFile::exists(bin + "/calls"));
}

TEST_F(QqSandboxTest, TheKeptOutputIsBoundedAndReadAsItGrows) {
    // 600 KiB of lines, then the success line: the daemon keeps only the newest part.
    tool("yes 'https://example.org/noise/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' | head -c 614400\n"
         "echo '绑定成功'\nexec sleep 3600\n");
    ASSERT_TRUE(event("qq_sandbox_start")["ok"].get<bool>());
    // The success line comes after far more output than is kept, so it is found only if the
    // reading follows the output past what was dropped.
    EXPECT_EQ(settled("confirmed")["status"], "confirmed");

    // Measures the limit on a process without the hub. The output is plain ASCII, so 614400 bytes
    // are also 614400 characters.
    ManagedProc daemon;
    daemon.launch(QStringLiteral("yes y | head -c 614400"), store->sub("sandbox"), {});
    // The counts are final only once the process has ended and its output has been read.
    ASSERT_TRUE(test::spinUntil([&] { return !daemon.running(); }, 10s));
    EXPECT_EQ(daemon.output().size(), ManagedProc::kKeptChars);
    // Kept and dropped characters must add up to everything printed, so none disappears uncounted.
    EXPECT_EQ(daemon.droppedChars() + daemon.output().size(), 614400);
}

// Upper and lower case make no difference. Lines of the package runner are ruled out even when
// they contain "login success", and so is an "added 12 packages" line without any prefix.
TEST(QqSandboxLines, OnlyTheToolsSuccessLinesCount) {
    const struct {
        QString line;
        bool success;
    } cases[] = {
        {"绑定成功", true},      {"QQ Bind Success!", true},           {"already logged in as 123", true},
        {"LOGIN SUCCESS", true}, {"npm warn login success", false},    {"added 12 packages: success", false},
        {"已连接到 QQ", true},   {"npx: installed 3 in 2s, success", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QqSandboxController::isSuccessLine(c.line), c.success) << c.line.toStdString();
}

}  // namespace
}  // namespace pavlune
