#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace pavlune::test {

// One way a template can put a placeholder into shell text: the text before and after it, and
// what `printf %s`-style commands there print around the value.
struct QuotingStyle {
    const char* name;
    QString before;
    QString after;
    QString printedBefore;
    QString printedAfter;
};

// Quoting styles a shell template may use around a placeholder; each prints the value framed by
// the printed texts.
inline std::vector<QuotingStyle> quotingStyles() {
    return {
        {"bare", "printf %s ", "", "", ""},
        {"single", "printf %s '", "'", "", ""},
        {"double", "printf %s \"", "\"", "", ""},
        {"single inside double", "printf %s \"a'", "'b\"", "a'", "'b"},
        {"double inside single", "printf %s 'x\"'", "'\"y'", "x\"", "\"y"},
        {"adjacent text", "printf %s pre", "post", "pre", "post"},
        {"inside $()", "printf %s \"$(printf %s '", "')\"", "", ""},
        {"inside backquotes", "printf %s \"`printf %s '", "'`\"", "", ""},
        {"braced default", "printf %s \"${pva_unset_name:-", "}\"", "", ""},
        {"after a backslash", "printf %s \\", "", "", ""},
        {"after a comment with a quote", "# it's a comment\nprintf %s ", "", "", ""},
        {"after an arithmetic expansion", "printf %s $((1+2))'", "'", "3", ""},
        {"after a shift in arithmetic", "printf %s $((1<<2))'", "'", "4", ""},
        {"here-document", "cat <<EOF\n", "\nEOF", "", "\n"},
        {"here-document in quotes", "cat <<EOF\n'\"", "\"'\nEOF", "'\"", "\"'\n"},
        {"here-document with tabs stripped", "cat <<-EOF\n\t", "\n\tEOF", "", "\n"},
        {"here-document inside $()", "printf %s \"$(cat <<EOF\n", "\nEOF\n)\"", "", ""},
        {"after a quoted here-document", "cat <<'EOF' # it's\nit's $x\nEOF\nprintf %s ", "", "it's $x\n", ""},
        {"after two here-documents", "cat <<A - <<\\B\nit's\nA\nb\nB\nprintf %s \"", "\"", "b\n", ""},
    };
}

// Values that run a command in the current folder if the shell ever reads them as shell text
// (each creates a file named "pwned"), and values a shell would change (quotes, globs, options,
// backslashes, line breaks).
inline QStringList hostileValues() {
    return {";touch pwned;",
            "`touch pwned`",
            "$(touch pwned)",
            "'",
            "'$(touch pwned)'",
            "';touch pwned;'",
            "\"",
            "\"$(touch pwned)\"",
            "\";touch pwned;\"",
            "a\ntouch pwned\nb",
            "\\",
            "a\\\\b\\n",
            "*",
            "-n",
            "--",
            "$((6*7))",
            "${HOME}",
            "a\nEOF\ntouch pwned",
            "",
            " two  spaced words "};
}

}  // namespace pavlune::test
