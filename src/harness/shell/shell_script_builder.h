#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pavlune {

// A POSIX shell script whose values travel beside it as its positional parameters: the script
// names them ("${1}", "${2}", ...) and never holds their text, so the shell reads no value as code.
struct ShellCommand {
    QString script;
    QStringList arguments;

    // The same command as one text, for runners that can hand a shell only text (the SSH host):
    // a "set --" line with every value as one single-quoted word, then the script. Single quotes
    // are sound there, since that line opens the script outside every quote; without arguments
    // the script alone.
    QString standalone() const;
};

// Builds a ShellCommand from a template's pieces, in order: its own shell text and the values of
// its placeholders. It follows the shell's quoting through the text so that each value is
// referred to in the form that keeps it one piece of data where it stands: "${N}" outside quotes,
// ${N} inside double quotes, '"${N}"' (closing and reopening the quote) inside single quotes. A
// wrong guess of the surroundings (a here-document, say) can only change how a value is split or
// shown, never make it run.
class ShellScriptBuilder {
public:
    void appendCode(const QString& code);
    // False, adding nothing, where no reference keeps the value data: inside an arithmetic
    // expansion, whose text the shell evaluates.
    bool appendValue(const QString& value);

    const ShellCommand& command() const { return _command; }

private:
    enum class Context { command, doubleQuoted, backquoted, substitution, braced, arithmetic, comment };

    struct Frame {
        Context context;
        int depth = 0;  // open parentheses inside a substitution or an arithmetic expansion
    };

    Context top() const { return _stack.isEmpty() ? Context::command : _stack.last().context; }
    // The context that decides how a value is quoted: the nearest one that is not a "${...}".
    Context quoting() const;
    bool insideArithmetic() const;
    void push(Context context) { _stack.append(Frame{context}); }
    void pop();
    void step(QChar c);
    void stepCommandLike(QChar c);
    void stepDoubleQuoted(QChar c);
    bool stepDollar(QChar c);
    void stepParenthesis(QChar c);

    ShellCommand _command;
    QList<Frame> _stack;
    bool _singleQuoted = false;
    bool _escaped = false;
    bool _dollar = false;       // the last character was an unescaped "$"
    bool _justOpened = false;   // the last two characters opened "$(": a further "(" makes "$(("
    bool _swallowParen = false; // the second ")" that closes an arithmetic expansion is next
    bool _wordStart = true;
};

}  // namespace pavlune
