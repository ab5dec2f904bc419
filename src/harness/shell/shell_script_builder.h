#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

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
// ${N} inside double quotes and in the body of a here-document, '"${N}"' (closing and reopening
// the quote) inside single quotes. A wrong guess of the surroundings can only change how a value is
// split or shown, never make it run.
class ShellScriptBuilder {
public:
    void appendCode(const QString& code);
    // False, adding nothing, where no reference keeps the value data: inside an arithmetic
    // expansion, whose text the shell evaluates, and in the body of a here-document whose delimiter
    // is quoted, where the shell expands nothing. `refusal` and `refusedPlace` then say where it
    // stands ("位于算术展开 $((…)) 内").
    bool appendValue(const QString& value);
    enum class Refusal { none, arithmetic, quotedHereDocument };
    Refusal refusal() const { return _refusal; }
    QString refusedPlace() const;

    const ShellCommand& command() const { return _command; }

private:
    enum class Context { command, doubleQuoted, backquoted, substitution, braced, arithmetic, comment, hereBody };

    // A here-document announced by "<<" or "<<-" and its delimiter word; its body starts at the
    // next line break outside quotes.
    struct HereDocument {
        QString written;    // the delimiter word as written, quotes included
        QString delimiter;  // the line that ends the body
        bool quoted = false;
        bool stripTabs = false;
    };
    // The delimiter word being read after "<<".
    struct HereWord {
        HereDocument document;
        bool started = false;
        QChar quote;  // the open quote inside the word, or none
        bool escaped = false;
    };

    struct Frame {
        Context context;
        int depth = 0;  // open parentheses inside a substitution or an arithmetic expansion
    };

    Context top() const { return _stack.isEmpty() ? Context::command : _stack.last().context; }
    // The context that decides how a value is quoted: the nearest one that is not a "${...}".
    Context quoting() const;
    bool inside(Context context) const;
    void push(Context context) { _stack.append(Frame{context}); }
    void pop();
    void step(QChar c);
    void stepCommandLike(QChar c);
    void stepDoubleQuoted(QChar c);
    bool stepDollar(QChar c);
    void stepParenthesis(QChar c);
    void stepHereWord(QChar c);
    void stepHereBody(QChar c);
    void startHereBody();
    void lineEnded();

    ShellCommand _command;
    QList<Frame> _stack;
    bool _singleQuoted = false;
    bool _escaped = false;
    bool _dollar = false;       // the last character was an unescaped "$"
    bool _justOpened = false;   // the last two characters opened "$(": a further "(" makes "$(("
    bool _swallowParen = false; // the second ")" that closes an arithmetic expansion is next
    bool _wordStart = true;
    int _angles = 0;                     // "<" in a row just read in command-like text
    std::optional<HereWord> _hereWord;   // reading the delimiter word of a here-document
    QList<HereDocument> _hereDocuments;  // announced, bodies not yet ended; the first is being read
    QString _bodyLine;                   // the body's current line so far
    Refusal _refusal = Refusal::none;
    QString _refusedDelimiter;  // the here-document's delimiter word as written
};

}  // namespace pavlune
