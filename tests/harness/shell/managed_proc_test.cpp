/*
 * Starts shell commands as background processes through a DaemonTable and checks what their
 * handles report during the run and after the end. The fixture's helper waits for the start
 * itself, but output and exit arrive later, so the tests poll for them with spinUntil before
 * comparing. Tests whose command sleeps for 30 seconds kill it at the end, or else nothing would
 * stop it before the sleep ran out.
 */
#include "harness/shell/managed_proc.h"

#include <QFile>
#include <QFileInfo>

#include "harness/core/error_text.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::processGone;
using pavlune::test::run;

namespace {

class DaemonTest : public ::testing::Test {
protected:
    std::shared_ptr<ManagedProc> start(const QString& name, const QString& command,
                                       QHash<QString, QString> env = {}) {
        return run(table.start(name, command, dir, std::move(env)));
    }

    bool waitForOutput(const std::shared_ptr<ManagedProc>& daemon, const QString& text) {
        return test::spinUntil([&] { return daemon->output().contains(text); });
    }

    QString dir = test::freshFolder("daemon");
    DaemonTable table;
};

TEST_F(DaemonTest, OutputGrowsWhileTheDaemonRuns) {
    // The 0.2 second pause separates the two writes, so the snapshot taken after "one" can be
    // compared with the later, longer output. Both streams land in one text, in the order written.
    auto daemon = start("d", "echo one; read -r line < /dev/null; sleep 0.2; echo two >&2; sleep 30");
    EXPECT_TRUE(daemon->running());
    EXPECT_FALSE(daemon->exitCode().has_value());
    ASSERT_TRUE(waitForOutput(daemon, "one\n"));
    const QString first = daemon->output();
    ASSERT_TRUE(waitForOutput(daemon, "two\n"));
    EXPECT_EQ(daemon->output(), "one\ntwo\n");
    EXPECT_TRUE(daemon->output().startsWith(first));
    EXPECT_TRUE(daemon->running());
    run(daemon->kill());
}

TEST_F(DaemonTest, TheChildSeesTheSandboxEnvironmentWithTheCallersEntries) {
    auto daemon =
        start("d", R"(printf '%s|%s|%s|%s|%s' "$NPM_CONFIG_YES" "$HOME" "$TERM" "$LANG" "$PS1"; pwd -P)",
              {{"NPM_CONFIG_YES", "true"}});
    ASSERT_TRUE(test::spinUntil([&] { return !daemon->running(); }));
    // The printf has no final newline, so the pwd line follows PS1 directly. pwd -P prints the
    // path with links resolved, hence canonicalFilePath, while HOME keeps the path as it was
    // given.
    EXPECT_EQ(daemon->output(), "true|" + dir + "|xterm-256color|C.UTF-8|pva@sandbox:\\w$ " +
                                    QFileInfo(dir).canonicalFilePath() + "\n");
    EXPECT_EQ(daemon->exitCode(), 0);

    // An entry from the caller replaces the sandbox default of the same name.
    auto homed = start("e", R"(printf %s "$HOME")", {{"HOME", "/custom"}});
    ASSERT_TRUE(test::spinUntil([&] { return !homed->running(); }));
    EXPECT_EQ(homed->output(), "/custom");
}

TEST_F(DaemonTest, KillEndsTheDaemonAndEverythingItStarted) {
    auto daemon = start("d", "sleep 30 & echo $!; wait");
    // The newline shows that the whole process number has arrived; without this wait a partial
    // number could be parsed.
    ASSERT_TRUE(waitForOutput(daemon, "\n"));
    const qint64 child = daemon->output().trimmed().toLongLong();
    run(daemon->kill());
    EXPECT_FALSE(daemon->running());
    EXPECT_EQ(daemon->exitCode(), 128 + 9);
    EXPECT_TRUE(test::spinUntil([&] { return processGone(child); }));
    // Killing an ended daemon is harmless and keeps its exit code, 137 for signal 9.
    run(daemon->kill());
    EXPECT_EQ(daemon->exitCode(), 128 + 9);
}

TEST_F(DaemonTest, StartingUnderATakenNameStopsTheEarlierDaemon) {
    auto first = start("qq_sandbox", "sleep 30 & echo $!; wait");
    ASSERT_TRUE(waitForOutput(first, "\n"));
    const qint64 firstChild = first->output().trimmed().toLongLong();
    auto second = start("qq_sandbox", "echo second; sleep 30");
    EXPECT_FALSE(first->running());
    EXPECT_TRUE(test::spinUntil([&] { return processGone(firstChild); }));
    EXPECT_TRUE(second->running());
    EXPECT_EQ(table.find("qq_sandbox"), second);
    ASSERT_TRUE(waitForOutput(second, "second\n"));
    auto other = start("other", "sleep 30");
    EXPECT_TRUE(second->running()) << "another name leaves it alone";
    run(second->kill());
    run(other->kill());
}

TEST_F(DaemonTest, OutputThatIsNotUtf8DoesNotStopTheDaemon) {
    // \377 can't occur in UTF-8 and becomes one replacement character. \342\202 and \254 are the
    // three bytes of the euro sign, written 0.1 seconds apart, so the decoder has to hold the
    // first two until the last arrives.
    auto daemon = start("d", R"(printf 'a\377b\342\202'; sleep 0.1; printf '\254c')");
    ASSERT_TRUE(test::spinUntil([&] { return !daemon->running(); }));
    EXPECT_EQ(daemon->output(), QString("a\uFFFDb\u20ACc")) << "a character split across reads is kept whole";
    EXPECT_EQ(daemon->exitCode(), 0);
}

TEST_F(DaemonTest, ADaemonThatCannotStartFailsWithAStateError) {
    // The missing working folder is what makes the start fail, as the command itself is valid. The
    // failed start must leave no entry under its name.
    dir += "/missing";
    try {
        start("d", "true");
        FAIL() << "expected a failure";
    } catch (const StateError& error) {
        EXPECT_TRUE(QString(error.what()).startsWith("启动 shell 进程失败：")) << error.what();
    }
    EXPECT_EQ(table.find("d"), nullptr);
}

}  // namespace
