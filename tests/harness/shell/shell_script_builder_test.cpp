// Values put into shell templates stay data whatever quotes surround their placeholders.
#include "harness/shell/shell_script_builder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "harness/shell/system_shell.h"
#include "support/shell_quoting_cases.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

// Checks a builder that joins literal shell code and caller values into one script, both by
// running the result in a real shell and by comparing its text. Pieces go in through appendCode
// and appendValue in the order they stand in the script; an accepted value lands in the argument
// list while the script gets a reference such as "${1}". How the reference is quoted depends on
// the code before it, so appended code steers what the next value becomes. Where no reference
// would work, appendValue returns false and the script stays as it was.
ShellCommand built(const QString& before, const QString& value, const QString& after) {
    ShellScriptBuilder builder;
    builder.appendCode(before);
    EXPECT_TRUE(builder.appendValue(value));
    builder.appendCode(after);
    return builder.command();
}

// What /bin/sh prints for `script` run with `arguments` in `dir`.
QString printed(const QString& script, const QStringList& arguments, const QString& dir) {
    QProcess process;
    SystemShell::prepare(process, script, dir, SystemShell::environment(dir), {}, arguments);
    process.start();
    EXPECT_TRUE(process.waitForFinished(10000)) << script.toStdString();
    // Standard error is joined on, so a complaint from the shell spoils the comparison even when
    // the expected text was printed.
    return QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError());
}

TEST(ShellScriptBuilderTest, ValuesArriveByteForByteInEveryQuotingStyle) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const test::QuotingStyle& style : test::quotingStyles()) {
        for (const QString& value : test::hostileValues()) {
            const ShellCommand command = built(style.before, value, style.after);
            const QString expected = style.printedBefore + value + style.printedAfter;
            const std::string label = std::string(style.name) + " / " + value.toStdString() + "\n" +
                                      command.script.toStdString();
            EXPECT_EQ(command.arguments, QStringList{value}) << label;
            // As positional parameters, and as the one text handed to an SSH host.
            EXPECT_EQ(printed(command.script, command.arguments, dir.path()), expected) << label;
            EXPECT_EQ(printed(command.standalone(), {}, dir.path()), expected) << label;
            EXPECT_FALSE(QFile::exists(dir.filePath("pwned"))) << label;
            // The folder is shared by all values, so a leftover file would make the later ones
            // fail too.
            QFile::remove(dir.filePath("pwned"));
        }
    }
}

TEST(ShellScriptBuilderTest, ReferencesFollowTheQuotes) {
    struct Case {
        QString before;
        QString after;
        QString script;
    };
    // An open single quote is closed before the reference and reopened after it: echo ' and ' give
    // echo ''"${1}"''. Inside double quotes the bare ${1} is enough. After a lone trailing
    // backslash a newline comes first; the shell drops the pair as a line continuation, and the
    // reference's own quote is not escaped.
    const std::vector<Case> cases = {
        {"echo ", "", "echo \"${1}\""},
        {"echo '", "'", "echo ''\"${1}\"''"},
        {"echo \"", "\"", "echo \"${1}\""},
        {"echo \"$(echo '", "')\"", "echo \"$(echo ''\"${1}\"'')\""},
        {"echo 'it''s' ", "", "echo 'it''s' \"${1}\""},
        {"echo \\\\", "", "echo \\\\\"${1}\""},
        {"echo \\", "", "echo \\\n\"${1}\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(built(c.before, "v", c.after).script, c.script) << c.before.toStdString();
}

TEST(ShellScriptBuilderTest, NoValueInsideArithmetic) {
    for (const QString& before : {QString("echo $(( 1 + "), QString("echo \"$((2 * $(echo "),
                                  QString("echo $(( (1) + "), QString("echo $(( `echo ")}) {
        ShellScriptBuilder builder;
        builder.appendCode(before);
        // Shells such as bash evaluate a parameter's text again inside arithmetic, so quoting the
        // reference would not stop the command in this subscript.
        EXPECT_FALSE(builder.appendValue("a[$(touch pwned)]")) << before.toStdString();
        EXPECT_TRUE(builder.command().arguments.isEmpty());
        EXPECT_EQ(builder.command().script, before);
    }
}

// The shell expands nothing in the body of a here-document whose delimiter is quoted in any way.
TEST(ShellScriptBuilderTest, NoValueInAQuotedHereDocument) {
    // In the last case both bodies follow one line: A's body ends at its delimiter, so the value
    // would stand in B's.
    const struct {
        QString before;
        QString written;
    } cases[] = {
        {"cat <<'EOF'\n", "'EOF'"},
        {"cat << \"EOF\" > out.txt\nfirst line\n", "\"EOF\""},
        {"cat <<\\EOF\n", "\\EOF"},
        {"cat <<-E'O'F\n\t", "E'O'F"},
        {"cat <<A <<'B'\n$x\nA\n", "'B'"},
    };
    for (const auto& c : cases) {
        ShellScriptBuilder builder;
        builder.appendCode(c.before);
        EXPECT_FALSE(builder.appendValue("v")) << c.before.toStdString();
        EXPECT_EQ(builder.refusedPlace(),
                  "位于 here-document <<" + c.written + " 的正文内（定界符带引号，正文不做任何展开）");
        EXPECT_EQ(builder.command().script, c.before);
    }
}

TEST(ShellScriptBuilderTest, StandaloneSetsTheParametersFirst) {
    ShellScriptBuilder builder;
    builder.appendCode("printf '%s|' ");
    ASSERT_TRUE(builder.appendValue("it's"));
    builder.appendCode(" ");
    ASSERT_TRUE(builder.appendValue("-x"));
    // The -- keeps set from reading a value such as -x as an option.
    EXPECT_EQ(builder.command().standalone(), "set -- 'it'\\''s' '-x'\nprintf '%s|' \"${1}\" \"${2}\"");
    EXPECT_EQ((ShellCommand{"echo hi", {}}.standalone()), "echo hi");
}

}  // namespace
}  // namespace pavlune
