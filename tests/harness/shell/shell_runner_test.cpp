/*
 * Runs ShellRunner from request to reply and checks which of its routes a command takes. Blank
 * commands are refused first; arithmetic, clear and help are answered locally; an environment name
 * containing upper-case SSH sends the rest to an installed callback. Anything else goes to the
 * system shell in the sandbox folder below the store, with MiniShell stepping in when that shell
 * can't be started. The fixture's evaluator and SSH callback record their calls, so a test can
 * tell the route from the lists as well as from the reply. The last tests reach the same behaviour
 * through EmbeddedBackend.
 */
#include "harness/shell/shell_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <csignal>

#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::processGone;
using pavlune::test::run;

namespace {

class ShellRunnerTest : public ::testing::Test {
protected:
    ShellRunnerTest() {
        // Installed in the constructor body, when sshCalls, which is declared after runner,
        // already exists. Each call is logged as "command@cwd", so both can be compared as one
        // string.
        runner.setSshRunner([this](QString command, QString cwd) -> QCoro::Task<Json> {
            sshCalls << command + "@" + cwd;
            co_return Json{{"ok", true}, {"stdout", "remote"}};
        });
    }

    Json exec(const QString& command, const QString& cwd = ".") {
        const Json request = {{"command", u8(command)}, {"cwd", u8(cwd)}};
        return run(runner.exec(request), 30s);
    }

    // Replaces the whole policy file. The runner picks up the new name at the next command, so a
    // test can switch environments without a new runner.
    void setEnvironment(const QString& name) {
        store.writeJsonNow("sandbox_policy.json", {{"environment", u8(name)}});
    }

    QString root() const { return runner.sandboxRoot(); }
    // Needs the sandbox folder to exist, as the canonical path of a missing folder is empty. Tests
    // compare it with the output of pwd -P.
    QString realRoot() const { return QFileInfo(root()).canonicalFilePath(); }

    // Declared before runner, which is constructed from it.
    HarnessStore store{test::freshFolder("runner") + "/pavlune_harness"};
    QStringList evaluated;
    // Answers "9" to everything, so the log and not the value shows whether an expression got
    // here.
    ShellRunner runner{store, [this](QString expression) -> QCoro::Task<MiniShell::Evaluation> {
                           evaluated << expression;
                           co_return MiniShell::Evaluation{true, "9", {}};
                       }};
    QStringList sshCalls;
};

TEST_F(ShellRunnerTest, RunsThroughTheSystemShellInTheSandboxFolder) {
    const Json r = exec("echo hello; pwd -P");
    // "real" marks an answer from the system shell; the locally answered commands don't have it.
    // The cwd is given relative to the sandbox although pwd prints the full path.
    EXPECT_EQ(r.dump(), Json({{"ok", true},
                              {"stdout", u8("hello\n" + realRoot() + "\n")},
                              {"error", ""},
                              {"exit_code", 0},
                              {"cwd", "."},
                              {"cube", "shell"},
                              {"real", true}})
                            .dump());
    EXPECT_EQ(root(), store.root() + "/sandbox");
}

TEST_F(ShellRunnerTest, ReportsExitCodesAndAppendsStandardError) {
    const Json failed = exec("echo out; echo err >&2; exit 7");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["exit_code"], 7);
    EXPECT_EQ(failed["error"], "exit 7");
    // Standard error comes after all of standard output, with one newline between them.
    EXPECT_EQ(failed["stdout"], "out\n\nerr\n");
}

TEST_F(ShellRunnerTest, WorkingFolderFollowsTheRequestedCwd) {
    QDir().mkpath(root() + "/docs/deep");
    EXPECT_EQ(qs(exec("pwd -P", "docs")["stdout"]), realRoot() + "/docs\n");
    EXPECT_EQ(exec("pwd -P", "docs")["cwd"], "docs");
    // An absolute path is accepted as long as it lies inside the sandbox.
    EXPECT_EQ(qs(exec("pwd -P", root() + "/docs/deep")["stdout"]), realRoot() + "/docs/deep\n");
    // A folder that doesn't exist isn't an error: the command runs at the top of the sandbox, and
    // the reply's cwd says so.
    const Json missing = exec("pwd -P", "nothere");
    EXPECT_EQ(qs(missing["stdout"]), realRoot() + "\n");
    EXPECT_EQ(missing["cwd"], ".");
    EXPECT_EQ(exec("cd docs", ".")["cwd"], ".") << "a cd inside the command does not carry over";
}

TEST_F(ShellRunnerTest, TheTerminalsOwnCommandsAnswerWithTheFolderTheyWereAskedIn) {
    // The sandbox folder is a link to a folder elsewhere: every folder is compared by its real path.
    const QString elsewhere = test::freshFolder("linked-sandbox");
    QDir().mkpath(elsewhere + "/docs");
    // Whatever is at the path has to go first, because a link can't be created over an existing
    // folder.
    QDir(root()).removeRecursively();
    QDir().mkpath(store.root());
    ASSERT_TRUE(QFile::link(elsewhere, root()));
    const QString real = QFileInfo(elsewhere).canonicalFilePath();
    // The folder behind the link is accepted as well: elsewhere + "/docs" and root() + "/docs"
    // resolve to the same place and both answer "docs". An empty or missing folder answers ".".
    const struct {
        QString command;
        QString cwd;
        std::string answeredCwd;
        std::string out;
    } cases[] = {
        {"2+3", ".", ".", "9\n"},
        {"2+3", "docs", "docs", "9\n"},
        {"2+3", root() + "/docs", "docs", "9\n"},
        {"2+3", elsewhere + "/docs", "docs", "9\n"},
        {"2+3", "nothere", ".", "9\n"},
        {"2+3", "", ".", "9\n"},
        {"Clear\tall", "docs", "docs",
         "\x1b"
         "clear"
         "\x1b\n"},
        {"pwd -P", ".", ".", u8(real + "\n")},
        {"pwd -P", "docs", "docs", u8(real + "/docs\n")},
    };
    for (const auto& c : cases) {
        const Json r = exec(c.command, c.cwd);
        EXPECT_EQ(r["cwd"], c.answeredCwd) << c.command.toStdString() << " in " << c.cwd.toStdString();
        EXPECT_EQ(r["stdout"], c.out) << c.command.toStdString() << " in " << c.cwd.toStdString();
    }
    // Six rows are arithmetic; clear and pwd must not reach the evaluator.
    EXPECT_EQ(evaluated.size(), 6);
}

TEST_F(ShellRunnerTest, ASandboxFolderRemovedBetweenCommandsIsMadeAgain) {
    EXPECT_EQ(exec("2+3")["stdout"], "9\n");
    // Even a sum, which needs no folder, has to put the sandbox back.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    EXPECT_EQ(exec("2+3").dump(), R"({"ok":true,"stdout":"9\n","error":"","cwd":".","cube":"shell"})");
    EXPECT_TRUE(QFileInfo(root()).isDir());
    EXPECT_EQ(qs(exec("pwd -P")["stdout"]), realRoot() + "\n");
}

TEST_F(ShellRunnerTest, ASandboxPathHeldByAFileIsAnError) {
    QDir(root()).removeRecursively();
    QDir().mkpath(store.root());
    QFile file(root());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // This surfaces as an exception and not as a reply, and it comes before the evaluator is
    // asked.
    EXPECT_THROW(exec("2+3"), StoreError);
    EXPECT_TRUE(evaluated.isEmpty());
}

TEST_F(ShellRunnerTest, FoldersOutsideTheSandboxAreRefusedAndNothingRuns) {
    const QString outside = test::freshFolder("outside");
    QDir().mkpath(root());
    ASSERT_TRUE(QFile::link(outside, root() + "/escape"));
    // A parent step, an absolute path, the real outside folder, a link leading to it, and a path
    // that enters the sandbox and leaves again.
    for (const QString& cwd :
         {QString(".."), QString("/etc"), outside, QString("escape"), QString("../sandbox/../..")}) {
        const Json r = exec("touch ran", cwd);
        const std::string text = u8("路径越界被拒绝：" + cwd + "\n");
        EXPECT_EQ(
            r.dump(),
            Json({{"ok", false}, {"stdout", text}, {"error", text}, {"cwd", "."}, {"cube", "shell"}}).dump());
    }
    // Had a command run in one of these folders, its touch would have left a file; the second
    // check covers the ".." case.
    EXPECT_FALSE(QFile::exists(outside + "/ran"));
    EXPECT_FALSE(QFile::exists(store.root() + "/ran"));
}

TEST_F(ShellRunnerTest, TheCwdIsNeverPartOfTheCommandText) {
    // Pasted between double quotes in a script, this folder name would close them and run the
    // touch. Here it must stay a plain name, and no file "pwned" may appear.
    const QString tricky = "a\"; touch pwned; \"b";
    QDir().mkpath(root() + "/" + tricky);
    const Json r = exec("pwd -P", tricky);
    EXPECT_EQ(qs(r["stdout"]), realRoot() + "/" + tricky + "\n");
    EXPECT_EQ(qs(r["cwd"]), tricky);
    EXPECT_TRUE(QDir(root()).entryList({"pwned"}).isEmpty());
}

TEST_F(ShellRunnerTest, TheTimeLimitKillsTheShellAndItsChildren) {
    runner.setLimits({300ms, 3s});
    // The shell prints the number of its background sleep and then waits, so it's still running
    // when the 300 ms are over. What was printed before the kill is kept in the reply.
    const Json r = exec("echo started; sleep 30 & echo $!; wait");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["exit_code"], 124);
    EXPECT_EQ(r["error"], "exit 124");
    const QStringList lines = qs(r["stdout"]).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.dump();
    EXPECT_EQ(lines[0], "started");
    const qint64 sleeper = lines[1].toLongLong();
    // toLongLong gives 0 for text that isn't a number, and the check below would then look at no
    // real process.
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(test::spinUntil([&] { return processGone(sleeper); })) << "the background child survived";
}

TEST_F(ShellRunnerTest, OutputPastTheCapIsDroppedAndTheResultSaysSo) {
    // The third value is the cap in bytes for each stream. 4096 is 4 * 1024, which is why the note
    // is filled with 4.
    runner.setLimits({60s, 3s, 4096});
    // 64 MiB on standard output, a little on standard error: each kept up to the cap.
    const Json big = exec("head -c 67108864 /dev/zero | tr '\\0' x; echo tail >&2");
    EXPECT_EQ(qs(big["stdout"]), QString(4096, u'x') + "\ntail\n\n" + ShellRunner::kCutNote.arg(4));
    // The shell finishes normally: output past the cap is still read and thrown away, so the
    // writer doesn't block on a full pipe and no time limit is hit.
    EXPECT_EQ(big["ok"], true);

    const Json small = exec("printf 'short'");
    EXPECT_EQ(qs(small["stdout"]), "short");
}

TEST_F(ShellRunnerTest, OutputThatIsNotUtf8IsDecodedWithReplacements) {
    const Json r = exec("printf 'a\\377\\376b'; printf '\\377' >&2");
    EXPECT_EQ(r["ok"], true);
    // Each bad byte turns into its own replacement character, in both streams.
    EXPECT_EQ(qs(r["stdout"]), QString("a\uFFFD\uFFFDb\n\uFFFD"));
}

TEST_F(ShellRunnerTest, TheChildSeesOnlyTheSandboxEnvironment) {
    // Set in the test process itself to find out whether the child inherits it. The command's
    // ${...-unset} form prints "unset" only if the variable doesn't exist, so an empty value would
    // be noticed too.
    qputenv("PAVLUNE_TEST_SECRET", "leak");
    const Json r = exec(
        R"(printf '%s|%s|%s|%s|%s|%s' "$HOME" "$TERM" "$LANG" "$PS1" "${PAVLUNE_TEST_SECRET-unset}" "$PATH")");
    // Removed before the first assertion, so a failure can't leave it behind for later tests.
    qunsetenv("PAVLUNE_TEST_SECRET");
    const QStringList seen = qs(r["stdout"]).split('|');
    ASSERT_EQ(seen.size(), 6);
    EXPECT_EQ(seen[0], root());
    EXPECT_EQ(seen[1], "xterm-256color");
    EXPECT_EQ(seen[2], "C.UTF-8");
    EXPECT_EQ(seen[3], "pva@sandbox:\\w$ ");
    EXPECT_EQ(seen[4], "unset");
    // PATH is the exception that is passed on, as commands couldn't be found without it.
    EXPECT_EQ(seen[5], qEnvironmentVariable("PATH"));
}

TEST_F(ShellRunnerTest, ACommandReadingInputSeesItsEnd) {
    // cat reads until its input ends. If the shell's input were left open, the command would hang
    // until the time limit.
    const Json r = exec("cat; echo done");
    EXPECT_EQ(r["exit_code"], 0);
    EXPECT_EQ(r["stdout"], "done\n");
}

TEST_F(ShellRunnerTest, AnEmptyCommandIsThePlainError) {
    // This has to be decided before the arithmetic test, which accepts a string of blanks. The
    // reply has neither stdout nor cwd.
    for (const QString& command : {QString(""), QString("  \n\t ")}) {
        EXPECT_EQ(exec(command).dump(), R"({"ok":false,"error":"命令为空"})");
    }
    EXPECT_EQ(run(runner.exec(Json::object())).dump(), R"({"ok":false,"error":"命令为空"})");
}

TEST_F(ShellRunnerTest, TheTerminalsOwnCommandsStayLocalEvenForSsh) {
    setEnvironment("远端沙箱（SSH）");
    EXPECT_EQ(exec("2+3*4")["stdout"], "9\n");
    EXPECT_EQ(evaluated, QStringList{"2+3*4"});
    // rfind with position 0 tests for a prefix; the SSH help text starts with these words.
    EXPECT_EQ(exec("HELP")["stdout"].get<std::string>().rfind("远端沙箱（SSH）", 0), 0u);
    EXPECT_EQ(exec("clear")["stdout"],
              "\x1b"
              "clear"
              "\x1b\n");
    EXPECT_TRUE(sshCalls.isEmpty());
}

TEST_F(ShellRunnerTest, AnEnvironmentNamingSshRoutesToTheSshRunner) {
    for (const QString& name : {QString("远端沙箱（SSH）"), QString("远端沙箱(SSH)")}) {
        sshCalls.clear();
        setEnvironment(name);
        // The folder goes to the remote side unchanged. It isn't checked against the local
        // sandbox, where /home/u/x would be refused.
        EXPECT_EQ(exec("uname -a", "/home/u/x")["stdout"], "remote");
        EXPECT_EQ(sshCalls, QStringList{"uname -a@/home/u/x"});
    }
    // Other names stay local, including "ssh" in lower case.
    for (const QString& name :
         {QString("内置沙箱"), QString("工作区沙箱"), QString("TCP 桥"), QString("仅本地"), QString("ssh")}) {
        setEnvironment(name);
        EXPECT_EQ(exec("echo local")["stdout"], "local\n") << name.toStdString();
    }
}

TEST_F(ShellRunnerTest, ArgumentsReachTheShellAsData) {
    // "2+3" would be the terminal's own arithmetic; with arguments the system shell runs it.
    const Json args = Json::array({"it's $(id)", "2+3"});
    const Json request = {{"command", "printf '%s|' \"${1}\" \"${2}\""}, {"cwd", "."}, {"args", args}};
    EXPECT_EQ(run(runner.exec(request), 30s)["stdout"], "it's $(id)|2+3|");
    // "real" shows that the system shell took it, whatever came of running "2+3" as a command.
    EXPECT_EQ(run(runner.exec({{"command", "2+3"}, {"args", args}}), 30s)["real"], true);
    EXPECT_TRUE(evaluated.isEmpty());

    // The SSH host takes one text: the values go first, as single-quoted words of "set --".
    setEnvironment("远端沙箱（SSH）");
    EXPECT_EQ(run(runner.exec(request), 30s)["stdout"], "remote");
    // The quote inside the first value is closed, escaped and reopened, so $(id) remains text on
    // the remote side. The command follows on its own line and reads the values as ${1} and ${2}.
    EXPECT_EQ(sshCalls, QStringList{"set -- 'it'\\''s $(id)' '2+3'\nprintf '%s|' \"${1}\" \"${2}\"@."});
}

TEST_F(ShellRunnerTest, WithoutAnSshRunnerTheSshRouteAnswersAFailureMap) {
    // No callback is installed. The command must not run locally instead, so the reply is a
    // failure marked "remote" with the requested folder unchanged.
    ShellRunner bare(store, {});
    setEnvironment("远端沙箱(SSH)");
    const Json r = run(bare.exec(Json{{"command", "ls"}, {"cwd", "/srv"}}));
    EXPECT_EQ(r.dump(), Json({{"ok", false},
                              {"stdout", ""},
                              {"error", "远端沙箱不可用：SSH 运行器尚未接入，命令未在远端执行。"},
                              {"cwd", "/srv"},
                              {"cube", "shell"},
                              {"remote", true}})
                            .dump());
}

TEST_F(ShellRunnerTest, TheEnvironmentNameDefaultsToTheBuiltInSandbox) {
    // No policy file has been written yet, and the broken one below must give the same default.
    EXPECT_EQ(run(runner.sandboxEnvironment()), "内置沙箱");
    QDir().mkpath(store.root());
    QFile bad(store.root() + "/sandbox_policy.json");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{not json");
    bad.close();
    EXPECT_EQ(run(runner.sandboxEnvironment()), "内置沙箱");
    setEnvironment("TCP 桥");
    EXPECT_EQ(run(runner.sandboxEnvironment()), "TCP 桥");
}

TEST_F(ShellRunnerTest, WhenTheSystemShellCannotStartTheBuiltInShellAnswers) {
    // The start fails, which hands the command to the built-in shell. Its replies lack "real" and
    // "exit_code".
    runner.setProgram("/nonexistent/shell");
    QDir().mkpath(root() + "/docs");
    const Json listed = exec("ls");
    EXPECT_EQ(listed.dump(), R"({"ok":true,"stdout":"docs/\n","error":"","cwd":".","cube":"shell"})");
    // The built-in shell does report the folder it changed to, unlike a cd run by the system
    // shell.
    EXPECT_EQ(exec("cd docs")["cwd"], "docs");
    EXPECT_EQ(exec("pwd", root() + "/docs")["stdout"], u8(root() + "/docs\n"));
    EXPECT_EQ(exec("Frobnicate now")["stdout"], "frobnicate: command not found（输入 help 查看可用命令）\n");
}

class BackendShellTest : public ::testing::Test {
protected:
    // Declared before backend, so it's created first and outlives the backend at the end of a
    // test.
    HarnessStore store{test::freshFolder("backend-shell") + "/pavlune_harness"};
    std::unique_ptr<EmbeddedBackend> backend = run(EmbeddedBackend::create(store));
};

TEST_F(BackendShellTest, TheBackendForwardsToItsRunner) {
    // runOnce takes the bare command, while _shellExec takes the request map; without a cwd in it
    // the sandbox folder is used.
    EXPECT_EQ(run(backend->runOnce("echo hi"))["stdout"], "hi\n");
    const Json request = {{"command", "exit 2"}};
    EXPECT_EQ(run(backend->_shellExec(request))["exit_code"], 2);
    EXPECT_EQ(run(backend->_sandboxEnvironment()), "内置沙箱");
    EXPECT_EQ(EmbeddedBackend::_shellQuote("it's"), R"('it'\''s')");
}

TEST_F(BackendShellTest, ArithmeticRunsInTheSandboxEvaluator) {
    // The real evaluator is used here. 14 shows that multiplication binds tighter than addition,
    // since working from left to right would give 20.
    const Json sum = run(backend->runOnce("2+3*4"));
    EXPECT_EQ(sum["ok"], true);
    EXPECT_EQ(sum["stdout"], "14\n");
    // A modulo by zero comes back as an ordinary failed reply with the message in stdout, not as
    // an exception.
    const Json failure = run(backend->runOnce("5 % 0"));
    EXPECT_EQ(failure["ok"], false);
    EXPECT_TRUE(qs(failure["stdout"]).startsWith("执行异常: ")) << failure.dump();
}

}  // namespace
