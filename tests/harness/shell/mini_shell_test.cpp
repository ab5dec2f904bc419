/*
 * Feeds command lines to MiniShell over a real temporary folder and compares the JSON replies and
 * the files left on disk. Most behaviour sits in one table of cases, each run against its own
 * newly built Sandbox so that rm or mv in one case can't affect the next. The shell object keeps
 * no current folder: the caller passes the folder in and takes the new one from the reply.
 * Arithmetic goes to a fake evaluator, so these tests cover the routing of expressions and not
 * their calculation. The two static helpers that classify a command line are tested directly at
 * the end.
 */
#include "harness/shell/mini_shell.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <functional>
#include <stdexcept>

#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::writeFile;

namespace {

// Gives "<missing>" for a file that can't be opened, so that a check for an empty file, as after
// touch, doesn't pass when the file isn't there.
QString read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<missing>");
}

// A sandbox folder with a few files, and a folder beside it that no command may reach.
struct Sandbox {
    // The order of these members matters, since root and outside are built from base.
    QString base = test::freshFolder("mini");
    QString root = base + "/sandbox";
    QString outside = base + "/outside";

    Sandbox() {
        writeFile(root + "/a.txt", "alpha\n");
        writeFile(root + "/b.txt", "a b\nc\n");
        writeFile(root + "/docs/inner.txt", "in\n");
        writeFile(root + "/.pavlune_state", "secret\n");
        // One line more than head and tail print, so the two differ: head gives 1 to 10 and tail
        // gives 2 to 11.
        QByteArray eleven;
        for (int i = 1; i <= 11; ++i)
            eleven += QByteArray::number(i) + "\n";
        writeFile(root + "/eleven.txt", eleven);
        // 256 KB is 256 * 1024 = 262144 bytes. This file is exactly at the limit and is still
        // printed; the next one is a single byte over and is refused.
        writeFile(root + "/big_ok.txt", QByteArray(262144, 'x'));
        writeFile(root + "/big_no.txt", QByteArray(262145, 'x'));
        QDir().mkpath(root + "/empty");
        // Mixed case and leading dots exercise the listing order: folders come first, then files,
        // both sorted without regard to case. Names starting with ".pavlune_" are left out, while
        // other dot files such as ".dot" are shown.
        for (const char* name : {"b", "A"})
            QDir().mkpath(root + "/listing/" + name);
        for (const char* name : {"c.txt", "B.txt", ".pavlune_x", ".dot"})
            writeFile(root + "/listing/" + name, "1234");
        writeFile(outside + "/secret.txt", "outside\n");
        // Both links sit inside the sandbox but lead out of it, so a check on the written path
        // alone would let them through. Commands have to resolve a path before they decide whether
        // it is inside.
        QFile::link(outside, root + "/escape");
        QFile::link(outside + "/secret.txt", root + "/escape_file");
    }
};

// One command line with the folder it runs in and the expected reply. For a failing case
// stdoutText is also the expected error text. Folders are relative to the sandbox, with "." for
// its top.
struct Case {
    QString command;
    QString cwd;
    bool ok;
    QString stdoutText;  // "{root}" stands for the sandbox folder
    QString newCwd;
    // Looks at the disk after the command has run; cases that leave it empty are judged by the
    // reply alone.
    std::function<void(const Sandbox&)> check = {};
};

// Both ends are included, so (2, 11) yields ten lines.
QString elevenLines(int from, int to) {
    QString text;
    for (int i = from; i <= to; ++i)
        text += QString::number(i) + "\n";
    return text;
}

// Knows two expressions, one that succeeds and one that fails. Any other gets "?", so an
// expression altered on its way to the evaluator shows up as a wrong answer.
MiniShell::Evaluator fakeEvaluator() {
    return [](QString expression) -> QCoro::Task<MiniShell::Evaluation> {
        if (expression == "1/0")
            co_return MiniShell::Evaluation{false, {}, "除数不能为零"};
        co_return MiniShell::Evaluation{true, expression == "(1+2)*3" ? "9" : "?", {}};
    };
}

const QString kLocalHelp =
    "内置沙箱 shell（真实文件操作，限定 sandbox/ 根内）：\n"
    "pwd ls [-l] cd cat echo mkdir touch rm [-r] mv cp\n"
    "head tail wc date whoami uname clear help\n"
    "表达式求值请直接输入算式，如 2+3*4\n"
    "注：本终端默认把命令交给系统真实 shell 执行，apt/pkg/pip/curl 等系统命令按本机真实情况响应。\n";
const QString kSshHelp =
    "远端沙箱（SSH）：命令经真实 SSH 会话在远端 Linux 执行，\n"
    "apt/pkg/pip/python 全部真命令真输出；pwd/cd 由远端 shell\n"
    "提供（本终端仅 clear 与算式求值在本地）。\n"
    "连接失败会如实报错；右上「⚙」可改主机与凭据。\n";

// A leading "/" means the top of the sandbox: "ls /" from docs lists the top folder, and
// /etc/passwd is looked up below it and not found. Paths that leave through ".." or a link mostly
// get the refusal text, though head reports the linked file as missing. Hidden names are a matter
// of listing only, since cat still prints .pavlune_state. A cat with one bad name still prints the
// remaining files but answers ok = false. The echo rows show runs of blanks collapsing to one and
// quotes staying in the text.
const QList<Case> kCases = {
    {"pwd", ".", true, "{root}/.\n", "."},
    {"pwd", "docs", true, "{root}/docs\n", "docs"},
    {"ls docs", ".", true, "inner.txt\n", "."},
    {"LS docs", ".", true, "inner.txt\n", "."},
    {"ls listing", ".", true, "A/\nb/\n.dot\nB.txt\nc.txt\n", "."},
    {"ls", "empty", true, "(空目录)\n", "empty"},
    {"ls /", "docs", true,
     "docs/\nempty/\nlisting/\na.txt\nb.txt\nbig_no.txt\nbig_ok.txt\neleven.txt\nescape\nescape_file\n",
     "docs"},
    {"ls notthere", ".", false, "ls: 无法访问 'notthere'：No such file or directory\n", "."},
    {"ls a.txt", ".", false, "ls: 无法访问 'a.txt'：No such file or directory\n", "."},
    {"ls ../..", ".", false, "ls: 路径越界被拒绝\n", "."},
    {"ls escape", ".", false, "ls: 路径越界被拒绝\n", "."},
    {"cd docs", ".", true, "", "docs"},
    {"cd ..", "docs", true, "", "."},
    {"cd ..", ".", false, "cd: 路径越界被拒绝\n", "."},
    {"cd ~/docs", "empty", true, "", "docs"},
    {"cd ~", "docs", true, "", "docs"},
    {"cd", ".", false, "cd: ~: No such file or directory\n", "."},
    {"cd /", "docs", true, "", "."},
    {"cd a.txt", ".", false, "cd: a.txt: No such file or directory\n", "."},
    {"cd escape", ".", false, "cd: 路径越界被拒绝\n", "."},
    {"cat a.txt", ".", true, "alpha\n", "."},
    {"cat inner.txt", "docs", true, "in\n", "docs"},
    {"cat nothere b.txt", ".", false, "cat: nothere: No such file or directory\na b\nc\n", "."},
    {"cat", ".", false, "cat: 缺少文件名\n", "."},
    {"cat big_ok.txt", ".", true, QString(262144, 'x') + "\n", "."},
    {"cat big_no.txt", ".", false, "cat: big_no.txt: 超过 256KB 上限\n", "."},
    {"cat .pavlune_state", ".", true, "secret\n", "."},
    {"cat escape_file", ".", false, "cat: 路径越界被拒绝\n", "."},
    {"cat ../outside/secret.txt", ".", false, "cat: 路径越界被拒绝\n", "."},
    {"cat /etc/passwd", ".", false, "cat: /etc/passwd: No such file or directory\n", "."},
    {"echo a   b", ".", true, "a b\n", "."},
    {"echo \"two words\"", ".", true, "\"two words\"\n", "."},
    {"mkdir new/deep", ".", true, "", ".",
     [](const Sandbox& s) { EXPECT_TRUE(QFileInfo(s.root + "/new/deep").isDir()); }},
    {"mkdir docs", ".", true, "", "."},
    {"mkdir", ".", false, "mkdir: 缺少目录名\n", "."},
    {"mkdir ../x", ".", false, "mkdir: 路径越界被拒绝\n", "."},
    {"mkdir escape/x", ".", false, "mkdir: 路径越界被拒绝\n", ".",
     [](const Sandbox& s) { EXPECT_FALSE(QFileInfo::exists(s.outside + "/x")); }},
    {"touch t/new.txt", ".", true, "", ".",
     [](const Sandbox& s) { EXPECT_EQ(read(s.root + "/t/new.txt"), ""); }},
    {"touch a.txt", ".", true, "", ".",
     [](const Sandbox& s) { EXPECT_EQ(read(s.root + "/a.txt"), "alpha\n"); }},
    {"touch", ".", false, "touch: 缺少文件名\n", "."},
    {"touch escape/x", ".", false, "touch: 路径越界被拒绝\n", ".",
     [](const Sandbox& s) { EXPECT_FALSE(QFileInfo::exists(s.outside + "/x")); }},
    {"rm a.txt b.txt", ".", true, "", ".",
     [](const Sandbox& s) {
         EXPECT_FALSE(QFileInfo::exists(s.root + "/a.txt"));
         EXPECT_TRUE(QFileInfo::exists(s.root + "/b.txt"));
     }},
    {"rm docs", ".", false, "rm: docs: is a directory（需 -r）\n", "."},
    {"rm -r docs", ".", true, "", ".",
     [](const Sandbox& s) { EXPECT_FALSE(QFileInfo::exists(s.root + "/docs")); }},
    {"rm -rf /", ".", false, "rm: 路径越界或被保护，已拒绝\n", "."},
    {"rm -r .", ".", false, "rm: 路径越界或被保护，已拒绝\n", "."},
    {"rm -r ..", "docs", false, "rm: 路径越界或被保护，已拒绝\n", "docs"},
    {"rm", ".", false, "rm: 缺少目标\n", "."},
    {"rm nothere", ".", false, "rm: nothere: No such file or directory\n", "."},
    {"rm -rf escape", ".", true, "", ".",
     [](const Sandbox& s) {
         // isSymLink looks at the link itself, whereas exists would follow it to the folder
         // outside. Together with the next line this shows that rm -rf removes the link and
         // doesn't descend through it.
         EXPECT_FALSE(QFileInfo(s.root + "/escape").isSymLink());
         EXPECT_EQ(read(s.outside + "/secret.txt"), "outside\n");
     }},
    {"mv a.txt c.txt", ".", true, "", ".",
     [](const Sandbox& s) {
         // A move has to take the source away as well as fill the target, so both are checked.
         EXPECT_FALSE(QFileInfo::exists(s.root + "/a.txt"));
         EXPECT_EQ(read(s.root + "/c.txt"), "alpha\n");
     }},
    {"mv a.txt b.txt", ".", true, "", ".",
     [](const Sandbox& s) { EXPECT_EQ(read(s.root + "/b.txt"), "alpha\n"); }},
    {"mv docs docs2", ".", true, "", ".",
     [](const Sandbox& s) { EXPECT_EQ(read(s.root + "/docs2/inner.txt"), "in\n"); }},
    {"mv a.txt", ".", false, "mv: 用法: mv <源> <目标>\n", "."},
    {"mv a.txt ../x", ".", false, "mv: 路径越界被拒绝\n", "."},
    {"mv a.txt escape/x", ".", false, "mv: 路径越界被拒绝\n", "."},
    {"mv nothere x", ".", false, "mv: nothere: No such file or directory\n", "."},
    {"cp a.txt docs/c.txt", ".", true, "", ".",
     [](const Sandbox& s) {
         // Unlike mv, cp must leave its source in place.
         EXPECT_EQ(read(s.root + "/a.txt"), "alpha\n");
         EXPECT_EQ(read(s.root + "/docs/c.txt"), "alpha\n");
     }},
    {"cp a.txt b.txt", ".", true, "", ".",
     [](const Sandbox& s) { EXPECT_EQ(read(s.root + "/b.txt"), "alpha\n"); }},
    {"cp docs d2", ".", false, "cp: 暂不支持目录递归复制\n", "."},
    {"cp", ".", false, "cp: 用法: cp <源> <目标>\n", "."},
    {"cp escape_file x", ".", false, "cp: 路径越界被拒绝\n", "."},
    {"cp nothere x", ".", false, "cp: nothere: No such file or directory\n", "."},
    {"head eleven.txt", ".", true, elevenLines(1, 10), "."},
    {"head -n 3 eleven.txt", ".", true, elevenLines(1, 10), "."},
    {"tail eleven.txt", ".", true, elevenLines(2, 11), "."},
    {"tail b.txt", ".", true, "a b\nc\n", "."},
    {"head", ".", false, "head: 缺少文件名\n", "."},
    {"tail nothere", ".", false, "tail: nothere: No such file or directory\n", "."},
    {"head escape_file", ".", false, "head: escape_file: No such file or directory\n", "."},
    {"wc b.txt", ".", true, "3 3 6 b.txt\n", "."},
    {"wc", ".", false, "wc: 缺少文件名\n", "."},
    {"wc nothere", ".", false, "wc: nothere: No such file or directory\n", "."},
    {"whoami", ".", true, "pva\n", "."},
    {"clear", ".", true,
     "\x1b"
     "clear"
     "\x1b\n",
     "."},
    {"help", ".", true, kLocalHelp, "."},
    {"(1+2)*3", ".", true, "9\n", "."},
    {"1/0", ".", false, "除数不能为零\n", "."},
    {"frobnicate x", ".", false, "frobnicate: command not found（输入 help 查看可用命令）\n", "."},
    {"FROB", "docs", false, "frob: command not found（输入 help 查看可用命令）\n", "docs"},
};

TEST(MiniShell, AnswersEveryCommandWithItsTexts) {
    const MiniShell shell(fakeEvaluator());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.command.toStdString() + " in " + c.cwd.toStdString());
        // Built inside the loop because many commands change the folder.
        const Sandbox sandbox;
        const Json r = run(shell.run(c.command, sandbox.root, c.cwd, false));
        // The sandbox path is known only at run time, so the placeholder is filled in here.
        const QString expected = QString(c.stdoutText).replace("{root}", sandbox.root);
        EXPECT_EQ(r["ok"], c.ok);
        EXPECT_EQ(r["stdout"], u8(expected));
        // A failing command puts the same text in stdout and in error; a successful one leaves
        // error empty.
        EXPECT_EQ(r["error"], c.ok ? "" : u8(expected));
        EXPECT_EQ(r["cwd"], u8(c.newCwd));
        if (c.check)
            c.check(sandbox);
    }
}

TEST(MiniShell, AnswersTheFiveKeysInOrder) {
    const Sandbox sandbox;
    const Json r = run(MiniShell(fakeEvaluator()).run("whoami", sandbox.root, ".", false));
    // Comparing the dumped text pins the order of the keys as well as their values, which a
    // comparison key by key would miss.
    EXPECT_EQ(r.dump(), R"({"ok":true,"stdout":"pva\n","error":"","cwd":".","cube":"shell"})");
}

TEST(MiniShell, HelpNamesTheSshHostWhenTheEnvironmentIsSsh) {
    const Sandbox sandbox;
    // The last argument says that the environment is SSH. It changes the help text although the
    // command still runs here.
    EXPECT_EQ(qs(run(MiniShell(fakeEvaluator()).run("help", sandbox.root, ".", true))["stdout"]), kSshHelp);
}

TEST(MiniShell, TheLongListingShowsModeSizeTimeAndName) {
    const Sandbox sandbox;
    const QString out =
        qs(run(MiniShell(fakeEvaluator()).run("ls -l listing", sandbox.root, ".", false))["stdout"]);
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << out.toStdString();
    // Mode, a size padded to ten characters, the time in seconds with an optional fraction, and
    // the name, with two spaces between the last three columns.
    const QRegularExpression row("^(drwxr-xr-x|-rw-r--r--) ([ 0-9]{10})  (\\d+(\\.\\d+)?)  (.+)$");
    const QStringList names = {"A/", "b/", ".dot", "B.txt", "c.txt"};
    QString stamp;
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = row.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), i < 2 ? "drwxr-xr-x" : "-rw-r--r--");
        // Sizes are compared for files only, because a folder's size depends on the file system.
        // The files hold "1234", so their size column is nine blanks and a 4.
        if (i >= 2) {
            EXPECT_EQ(m.captured(2), "         4");
        }
        EXPECT_EQ(m.captured(5), names[i]);
        // The first row has nothing to be compared with; each later one must repeat the time of
        // the row before it.
        if (i > 0) {
            EXPECT_EQ(m.captured(3), stamp) << "one listing time for every row";
        }
        stamp = m.captured(3);
    }
    // The column holds seconds since the epoch, so the current milliseconds are divided by 1000. A
    // minute of slack allows for a slow machine.
    EXPECT_NEAR(stamp.toDouble(), QDateTime::currentMSecsSinceEpoch() / 1000.0, 60);
}

TEST(MiniShell, DateAndUnameDescribeThisMachine) {
    const Sandbox sandbox;
    const MiniShell shell(fakeEvaluator());
    const QString date = qs(run(shell.run("date", sandbox.root, ".", false))["stdout"]);
    // The fraction may have three digits or six.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\n$")
                    .match(date)
                    .hasMatch())
        << date.toStdString();
    EXPECT_EQ(qs(run(shell.run("uname -a", sandbox.root, ".", false))["stdout"]),
              QSysInfo::kernelType() + " pavlune-sandbox " + QSysInfo::prettyProductName() + " " +
                  QSysInfo::machineHostName() + "\n");
}

TEST(MiniShell, AFileThatIsNotUtf8FailsTheCommand) {
    const Sandbox sandbox;
    // Neither byte can appear in UTF-8. The failure reaches the caller as an exception and not as
    // a reply with ok = false.
    writeFile(sandbox.root + "/bin.dat", "\xff\xfe");
    EXPECT_THROW(run(MiniShell(fakeEvaluator()).run("cat bin.dat", sandbox.root, ".", false)),
                 std::runtime_error);
}

TEST(MiniShell, ArithmeticIsRecognisedByItsCharactersOnly) {
    // Characters are tested, not syntax, so "1 / 0" and "3,5 % 2" pass and it's up to the
    // evaluator to reject what it can't compute. Two blanks pass as well, while the empty string
    // doesn't, so a caller must deal with blank input first.
    for (const char* yes : {"2+3*4", "(1+2)*3", "1 / 0", "3,5 % 2", "1.5-.5", " 1\t+\v2\f\r\n", "  "})
        EXPECT_TRUE(MiniShell::isArithmetic(yes)) << yes;
    // Digits and spaces count only in their ASCII forms.
    for (const char* no : {"2^3", "x+1", "", "echo 1", "１+２", "٣+4", "2\u30003", "2\u00a0+3", "2+3;"})
        EXPECT_FALSE(MiniShell::isArithmetic(QString::fromUtf8(no))) << no;
}

TEST(MiniShell, TheCommandWordEndsAtTheFirstAsciiSpace) {
    const std::pair<const char*, const char*> cases[] = {
        {"LS -l", "ls"},
        {"help", "help"},
        {"Clear\tall", "clear"},
        {"cd\ndocs", "cd"},
        {"help\u3000me", "help\u3000me"},
        {"2+3 ", "2+3"},
        {"", ""},
    };
    for (const auto& [command, word] : cases)
        EXPECT_EQ(MiniShell::commandWord(QString::fromUtf8(command)), QString::fromUtf8(word)) << command;
}

}  // namespace
