#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "harness/core/json.h"

namespace pavlune {

// The built-in shell: a few file commands on real files, confined to the sandbox folder, plus the
// terminal's own commands (help, clear, arithmetic). It answers when no system shell can run a
// command, and always for the terminal's own commands.
class MiniShell {
public:
    // The outcome of evaluating an arithmetic expression.
    struct Evaluation {
        bool ok = false;
        QString output;
        QString error;
    };
    using Evaluator = std::function<QCoro::Task<Evaluation>(QString expression)>;

    // `evaluator` answers the arithmetic commands.
    explicit MiniShell(Evaluator evaluator);

    // Runs the (trimmed, non-empty) command in `cwd`, a folder relative to `root` ("." for root).
    // Answers {ok, stdout, error, cwd, cube}. Expected problems are message lines with ok false;
    // file-system failures the commands do not expect (an unwritable destination, a file that is
    // not UTF-8 text) throw.
    QCoro::Task<Json> run(QString command, QString root, QString cwd, bool ssh) const;

    // Whether the whole command is arithmetic: digits, white space, + - * / %, parentheses, point
    // and comma only.
    static bool isArithmetic(const QString& command);

    // The command's first word, lower-cased: the name of a built-in command. Words end at ASCII
    // white space only.
    static QString commandWord(const QString& command);

private:
    Evaluator _evaluator;
};

}  // namespace pavlune
