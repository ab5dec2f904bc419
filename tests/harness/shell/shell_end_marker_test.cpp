/*
 * Checks how a command is wrapped so that a transport returning just text and a status can also
 * tell the final folder. wrap adds a cd before the command and a report after it, holding the
 * folder and exit status between copies of a random marker. unwrap cuts that report off the output
 * and builds the result from it, so it needs the very marker that wrap returned. The tests run the
 * scripts in a local /bin/sh in place of a remote host; the last two hand unwrap prepared text.
 */
#include "harness/shell/shell_end_marker.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "support/test_support.h"

using namespace pavlune;

namespace {

struct Transport {
    QString out;
    QString err;
    int code = -1;
};

// What a remote or userland transport gives back: the script run by a real POSIX shell in `startDir`.
Transport runScript(const QString& script, const QString& startDir) {
    QProcess shell;
    shell.setWorkingDirectory(startDir);
    shell.start("/bin/sh", {"-c", script});
    EXPECT_TRUE(shell.waitForFinished(10000));
    return {QString::fromUtf8(shell.readAllStandardOutput()), QString::fromUtf8(shell.readAllStandardError()),
            shell.exitCode()};
}

// dirOperand is pasted into the script as it is, so callers quote it first. cwd isn't used by the
// script: it is the folder the result falls back to when the report is missing.
Json roundTrip(const QString& command, const QString& dirOperand, const QString& cwd,
               const QString& startDir) {
    const WrappedCommand wrapped = ShellEndMarker::wrap(command, dirOperand);
    const Transport t = runScript(wrapped.script, startDir);
    return ShellEndMarker::unwrap(t.out, t.err, t.code, cwd, wrapped.marker).toJson();
}

// The script reports its folder with pwd -P, so expected paths need their links resolved too. The
// folder must exist by then, as canonicalFilePath returns an empty string for a missing one.
QString real(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

class EndMarkerTest : public ::testing::Test {
protected:
    // The shell begins in start and the wrapped command should move to work. Keeping them apart
    // makes it visible whether the cd took effect.
    QString start = test::freshFolder("start");
    QString work = test::freshFolder("work");
};

TEST(ShellQuote, MakesOneShellWordOfAnyText) {
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds \' and
    // opens it again.
    EXPECT_EQ(ShellEndMarker::shellQuote("it's"), R"('it'\''s')");
    EXPECT_EQ(ShellEndMarker::shellQuote(""), "''");
    EXPECT_EQ(ShellEndMarker::shellQuote("a b"), "'a b'");
    // A real shell has the last word here: had the quoting failed, $(touch x) or the backticks
    // would be executed and the printed text would differ.
    for (const QString& text :
         {QString("it's"), QString("$(touch x) `y` \"z\" \\n;|&"), QString("''"), QString("多 字")}) {
        const Transport t =
            runScript("printf %s " + ShellEndMarker::shellQuote(text), test::freshFolder("quote"));
        EXPECT_EQ(t.out, text);
    }
}

TEST(ShellEndMarkerWrap, BuildsTheScriptAroundAFreshRandomMarker) {
    const WrappedCommand a = ShellEndMarker::wrap("echo hi", "~");
    const WrappedCommand b = ShellEndMarker::wrap("echo hi", "~");
    // A process-like number alone would be guessable; the 32 hex digits differ from call to call,
    // as the next check shows.
    EXPECT_TRUE(QRegularExpression("^__PVA_END_\\d+_[0-9a-f]{32}__$").match(a.marker).hasMatch())
        << a.marker.toStdString();
    EXPECT_NE(a.marker, b.marker);
    const QString M = a.marker;
    // The newline after the command ends it even if it closes with a comment. $? has to be saved
    // at once, since printf and pwd would overwrite it, and the final exit hands the saved status
    // to the transport. The printf starts with a newline so that the marker begins on its own line
    // even when the output doesn't end with one.
    EXPECT_EQ(a.script, "cd ~ 2>/dev/null; echo hi\n__rc=$?; printf \"\\n" + M + "%s" + M +
                            "$__rc\\n\" \"$(pwd -P 2>/dev/null)\"; exit $__rc");
}

TEST_F(EndMarkerTest, ReportsOutputStatusAndFolder) {
    const Json r = roundTrip("echo hi", ShellEndMarker::shellQuote(work), ".", start);
    // The second newline in stdout comes from the report's printf and stays in the result.
    EXPECT_EQ(r.dump(), Json({{"ok", true},
                              {"stdout", "hi\n\n"},
                              {"error", ""},
                              {"exit_code", 0},
                              {"cwd", u8(real(work))},
                              {"cube", "shell"},
                              {"real", true}})
                            .dump());
}

TEST_F(EndMarkerTest, ACdInTheCommandCarriesOverToTheNextCommand) {
    const QString target = work + "/sub";
    QDir().mkpath(target);
    const Json first = roundTrip("cd sub", ShellEndMarker::shellQuote(work), ".", start);
    EXPECT_EQ(qs(first["cwd"]), real(target));
    // The reported folder is quoted again before it goes into the next script, and is passed as
    // the fallback as well.
    const Json next =
        roundTrip("pwd -P", ShellEndMarker::shellQuote(qs(first["cwd"])), qs(first["cwd"]), start);
    EXPECT_EQ(qs(next["stdout"]), real(target) + "\n\n");
}

TEST_F(EndMarkerTest, AFolderWithAQuoteIsReached) {
    const QString target = work + "/it's";
    QDir().mkpath(target);
    EXPECT_EQ(qs(roundTrip("true", ShellEndMarker::shellQuote(target), ".", start)["cwd"]), real(target));
}

TEST_F(EndMarkerTest, FailureStatusComesFromTheReport) {
    const Json r = roundTrip("false", ShellEndMarker::shellQuote(work), ".", start);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["exit_code"], 1);
    EXPECT_EQ(r["error"], "exit 1");
}

TEST_F(EndMarkerTest, ATrailingCommentDoesNotSwallowTheReport) {
    // The fallback folder is "w", so getting the real work folder back proves that the report was
    // printed and read.
    const Json r = roundTrip("echo listed # a comment", ShellEndMarker::shellQuote(work), "w", start);
    EXPECT_EQ(r["stdout"], "listed\n\n");
    EXPECT_EQ(r["exit_code"], 0);
    EXPECT_EQ(qs(r["cwd"]), real(work));
}

TEST_F(EndMarkerTest, AForgedMarkerInTheOutputIsIgnored) {
    // It has the right shape but not this run's random digits. The printed text claims folder /etc
    // and status 0, while the command really ends with 1 in work, so believing it would change
    // both answers.
    const QString forged = "__PVA_END_1_0123456789abcdef0123456789abcdef__";
    const QString command = "printf '\\n" + forged + "/etc" + forged + "0\\n'; false";
    const Json r = roundTrip(command, ShellEndMarker::shellQuote(work), ".", start);
    EXPECT_EQ(r["exit_code"], 1);
    EXPECT_EQ(qs(r["cwd"]), real(work));
    EXPECT_EQ(qs(r["stdout"]), "\n" + forged + "/etc" + forged + "0\n\n");
}

TEST_F(EndMarkerTest, AShellThatExitsItselfKeepsTheTransportsAnswer) {
    // The exit leaves the script before the report is printed. With no marker in the output, the
    // transport's status 3 and the passed folder "w" are kept, and stdout has no extra newline.
    const Json r = roundTrip("echo bye; exit 3", ShellEndMarker::shellQuote(work), "w", start);
    EXPECT_EQ(r["stdout"], "bye\n");
    EXPECT_EQ(r["exit_code"], 3);
    EXPECT_EQ(r["cwd"], "w");
}

TEST_F(EndMarkerTest, StandardErrorFollowsTheWholeOutput) {
    const Json r =
        roundTrip("echo out; echo err >&2; echo more", ShellEndMarker::shellQuote(work), ".", start);
    // Three newlines follow "more": its own, the one from the report, and one that separates
    // standard error. The order in which the streams were written is lost.
    EXPECT_EQ(r["stdout"], "out\nmore\n\n\nerr\n");
}

TEST_F(EndMarkerTest, AMissingFolderLeavesTheCommandInTheStartFolder) {
    // The error of the cd is discarded and the script goes on, so by default a missing folder
    // doesn't prevent the command from running.
    const Json r = roundTrip("true", ShellEndMarker::shellQuote(work + "/missing"), ".", start);
    EXPECT_EQ(qs(r["cwd"]), real(start));
}

TEST_F(EndMarkerTest, ARefusedFolderRunsNothingAndSaysSo) {
    const QString missing = work + "/missing";
    // With refuse, a failed cd skips the command. The touch would leave a file in the start folder
    // if it ran, which is checked below.
    const WrappedCommand wrapped =
        ShellEndMarker::wrap("touch ran; echo ran", ShellEndMarker::shellQuote(missing), MissingFolder::refuse);
    const Transport t = runScript(wrapped.script, start);
    const Json r = ShellEndMarker::unwrap(t.out, t.err, t.code, missing, wrapped.marker).toJson();
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["stdout"], "");
    EXPECT_EQ(qs(r["error"]), "目录不存在或无法进入：" + missing + "（命令未执行）");
    // No command ran, so there is no status to give.
    EXPECT_FALSE(r.contains("exit_code"));
    EXPECT_EQ(qs(r["cwd"]), real(start)) << "the next command starts where the shell did";
    EXPECT_FALSE(QFileInfo::exists(start + "/ran"));

    // The same mode with a folder that exists must behave like the default one.
    const WrappedCommand there =
        ShellEndMarker::wrap("echo ran", ShellEndMarker::shellQuote(work), MissingFolder::refuse);
    const Transport ran = runScript(there.script, start);
    const Json ok = ShellEndMarker::unwrap(ran.out, ran.err, ran.code, work, there.marker).toJson();
    EXPECT_EQ(ok["stdout"], "ran\n\n");
    EXPECT_EQ(qs(ok["cwd"]), real(work));
}

TEST(ShellEndMarkerUnwrap, ASingleMarkerIsNoReport) {
    const QString M = ShellEndMarker::newMarker();
    // A report needs two markers. With one, as when output is cut short, the text is returned
    // unchanged, marker included.
    const ShellResult r = ShellEndMarker::unwrap("abc\n" + M + "/x", "", 7, "w", M);
    EXPECT_EQ(r.stdoutText, "abc\n" + M + "/x");
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.cwd, "w");
}

TEST(ShellEndMarkerUnwrap, AnUnreadableStatusKeepsTheTransportCodeAndAnEmptyFolderTheArgument) {
    const QString M = ShellEndMarker::newMarker();
    // The two parts fall back separately: a blank folder gives "w" and "oops" gives the
    // transport's 5. The report is still removed from stdout.
    const ShellResult r = ShellEndMarker::unwrap("x\n" + M + "  " + M + "oops\n", "", 5, "w", M);
    EXPECT_EQ(r.stdoutText, "x\n");
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.cwd, "w");
}

}  // namespace
