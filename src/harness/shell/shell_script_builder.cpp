/*
 * Turns shell text and values into a script plus positional parameters by scanning the text one
 * character at a time. A stack holds the open contexts, such as double quotes, substitutions and
 * here-document bodies, and single flags remember what the previous character means for the next.
 * appendCode moves that state forward; appendValue reads it to choose how to write the reference.
 * The state carries over from piece to piece, so pieces must be added in script order: a quote
 * opened in one can close in a later one.
 */
#include "harness/shell/shell_script_builder.h"

#include <algorithm>
#include <utility>

#include "harness/shell/shell_end_marker.h"

namespace pavlune {

// One argument it's and the script echo "${1}" give set -- 'it'\''s', a line feed, then the
// script.
QString ShellCommand::standalone() const {
    if (arguments.isEmpty())
        return script;
    QString text = QStringLiteral("set --");
    for (const QString& argument : arguments)
        text += QLatin1Char(' ') + ShellEndMarker::shellQuote(argument);
    return text + QLatin1Char('\n') + script;
}

void ShellScriptBuilder::appendCode(const QString& code) {
    for (const QChar c : code)
        step(c);
    _command.script += code;
}

bool ShellScriptBuilder::appendValue(const QString& value) {
    // The whole stack is searched, so a value in a command substitution nested in an arithmetic
    // expansion is refused too.
    if (inside(Context::arithmetic)) {
        _refusal = Refusal::arithmetic;
        return false;
    }
    const Context around = quoting();
    if (around == Context::hereBody && _hereDocuments.first().quoted) {
        _refusal = Refusal::quotedHereDocument;
        _refusedDelimiter = _hereDocuments.first().written;
        return false;
    }
    // Taken before the append below: with two arguments stored this is ${3}. The braces keep a
    // digit that follows in the script out of the number.
    const QString reference = QStringLiteral("${%1}").arg(_command.arguments.size() + 1);
    QString text;
    // An odd backslash before the placeholder would escape the reference's first character; with a
    // line feed after it the two make a line continuation, which the shell drops.
    if (_escaped)
        text += QLatin1Char('\n');
    // Quotes are plain characters in a here-document's body, and its expansions are not split.
    if (_singleQuoted)
        text += QStringLiteral("'\"") + reference + QStringLiteral("\"'");
    else if (around == Context::doubleQuoted || around == Context::hereBody)
        text += reference;
    else
        text += QLatin1Char('"') + reference + QLatin1Char('"');
    if (_hereWord) {
        for (const QChar c : text)
            stepHereWord(c);
    } else if (top() == Context::hereBody) {
        // Without this, a line of a value followed by EOF would look like the bare delimiter EOF
        // here, while the shell sees ${1}EOF and reads on.
        _bodyLine += text;
    }
    _command.script += text;
    _command.arguments.append(value);
    // The next character now follows a reference, so a # there is part of the word and starts no
    // comment.
    _escaped = _dollar = _justOpened = _swallowParen = _wordStart = false;
    return true;
}

QString ShellScriptBuilder::refusedPlace() const {
    switch (_refusal) {
    case Refusal::arithmetic:
        return QStringLiteral("位于算术展开 $((…)) 内");
    case Refusal::quotedHereDocument:
        return QStringLiteral("位于 here-document <<%1 的正文内（定界符带引号，正文不做任何展开）").arg(_refusedDelimiter);
    case Refusal::none:
        break;
    }
    return {};
}

ShellScriptBuilder::Context ShellScriptBuilder::quoting() const {
    for (auto frame = _stack.crbegin(); frame != _stack.crend(); ++frame)
        if (frame->context != Context::braced)
            return frame->context;
    return Context::command;
}

bool ShellScriptBuilder::inside(Context context) const {
    return std::any_of(_stack.begin(), _stack.end(),
                       [context](const Frame& frame) { return frame.context == context; });
}

void ShellScriptBuilder::pop() {
    if (!_stack.isEmpty())
        _stack.removeLast();
}

void ShellScriptBuilder::step(QChar c) {
    // The delimiter word is read alongside the normal scan, and first: at a line feed the document
    // must be in the list before lineEnded looks for a body to start.
    if (_hereWord)
        stepHereWord(c);
    if (_singleQuoted) {
        _singleQuoted = c != QLatin1Char('\'');
        return;
    }
    if (top() == Context::comment) {
        if (c == QLatin1Char('\n')) {
            // Popped before lineEnded, which may push a body that this pop would otherwise remove.
            pop();
            lineEnded();
        }
        return;
    }
    if (_escaped) {
        _escaped = false;
        _wordStart = false;
        return;
    }
    if (std::exchange(_swallowParen, false) && c == QLatin1Char(')'))
        return;
    if (std::exchange(_justOpened, false) && c == QLatin1Char('(')) {
        // The frame is changed in place, so $((1+2)) uses one frame: its first closing parenthesis
        // pops it and the second is swallowed.
        _stack.last().context = Context::arithmetic;
        return;
    }
    // A $ before anything but ( or { opens no context, and c goes on to the normal handling: in
    // "a$" the second quote still closes the string.
    if (std::exchange(_dollar, false) && stepDollar(c))
        return;
    switch (top()) {
    case Context::doubleQuoted:
        stepDoubleQuoted(c);
        break;
    case Context::hereBody:
        stepHereBody(c);
        break;
    case Context::arithmetic:
        stepParenthesis(c);
        if (c == QLatin1Char('$'))
            _dollar = true;
        else if (c == QLatin1Char('`'))
            push(Context::backquoted);
        break;
    default:
        stepCommandLike(c);
    }
}

bool ShellScriptBuilder::stepDollar(QChar c) {
    if (c == QLatin1Char('(')) {
        push(Context::substitution);
        _justOpened = true;
        _wordStart = true;
        return true;
    }
    if (c == QLatin1Char('{')) {
        push(Context::braced);
        return true;
    }
    return false;
}

void ShellScriptBuilder::stepDoubleQuoted(QChar c) {
    if (c == QLatin1Char('\\'))
        _escaped = true;
    else if (c == QLatin1Char('"'))
        pop();
    else if (c == QLatin1Char('$'))
        _dollar = true;
    else if (c == QLatin1Char('`'))
        push(Context::backquoted);
}

void ShellScriptBuilder::stepParenthesis(QChar c) {
    Frame* frame = _stack.isEmpty() ? nullptr : &_stack.last();
    // Parentheses outside these two contexts are not counted. In $( (a); b) depth goes 0, 1, 0,
    // and the last parenthesis finds 0 and pops the frame.
    const bool counts = frame && (frame->context == Context::substitution || frame->context == Context::arithmetic);
    if (c == QLatin1Char('(') && counts) {
        ++frame->depth;
    } else if (c == QLatin1Char(')') && counts) {
        if (frame->depth > 0) {
            --frame->depth;
        } else {
            _swallowParen = frame->context == Context::arithmetic;
            pop();
        }
    }
}

void ShellScriptBuilder::stepCommandLike(QChar c) {
    const bool wordStart = std::exchange(_wordStart, false);
    // "<<" and "<<-" announce a here-document; "<<<" is a here-string, one word like any other.
    const int angles = std::exchange(_angles, 0);
    if (c == QLatin1Char('<')) {
        // At the E of <<EOF the count is 2; after <<< it is 3, so no delimiter word is read.
        _angles = angles + 1;
    } else if (angles == 2) {
        _hereWord = HereWord{};
        if (c == QLatin1Char('-'))
            _hereWord->document.stripTabs = true;
        else
            stepHereWord(c);
    }
    switch (c.unicode()) {
    case '\\':
        _escaped = true;
        break;
    case '\'':
        // Inside "${...}" within double quotes or a here-document's body a single quote is an
        // ordinary character.
        _singleQuoted = !(top() == Context::braced &&
                          (quoting() == Context::doubleQuoted || quoting() == Context::hereBody));
        break;
    case '"':
        push(Context::doubleQuoted);
        break;
    case '`':
        if (top() == Context::backquoted) {
            pop();
        } else {
            push(Context::backquoted);
            _wordStart = true;
        }
        break;
    case '$':
        _dollar = true;
        break;
    case '}':
        if (top() == Context::braced)
            pop();
        break;
    case '#':
        // In a#b the # is inside a word, and in ${x:- #y} taking it for a comment would hide the
        // closing brace.
        if (wordStart && top() != Context::braced)
            push(Context::comment);
        break;
    case '(':
    case ')':
        stepParenthesis(c);
        _wordStart = true;
        break;
    case '\n':
        lineEnded();
        break;
    case ' ':
    case '\t':
    case ';':
    case '&':
    case '|':
    case '<':
    case '>':
        _wordStart = true;
        break;
    default:
        break;
    }
}

void ShellScriptBuilder::lineEnded() {
    _wordStart = true;
    // The bodies of the here-documents announced on the line follow it, one after the other.
    if (!_hereDocuments.isEmpty() && !inside(Context::hereBody))
        startHereBody();
}

void ShellScriptBuilder::startHereBody() {
    push(Context::hereBody);
    _bodyLine.clear();
}

void ShellScriptBuilder::stepHereWord(QChar c) {
    HereWord& word = *_hereWord;
    HereDocument& document = word.document;
    // Quoted and escaped characters belong to the word even when they are blanks or operators: 'E
    // F' keeps its quotes in written and gives the delimiter E F.
    if (word.escaped || (!word.quote.isNull() && c != word.quote)) {
        word.escaped = false;
        document.written += c;
        document.delimiter += c;
        return;
    }
    if (!word.quote.isNull()) {
        word.quote = QChar();
        document.written += c;
        return;
    }
    if (QStringView(u" \t\n;&|<>()").contains(c)) {
        if (word.started)
            _hereDocuments.append(document);
        // Blanks before the word are skipped, as in << EOF; another terminator there ends the
        // reading with no document.
        if (word.started || (c != QLatin1Char(' ') && c != QLatin1Char('\t')))
            _hereWord.reset();
        return;
    }
    word.started = true;
    document.written += c;
    // Any quoting in the word, a backslash included, turns off every expansion in the body.
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
        word.quote = c;
        document.quoted = true;
    } else if (c == QLatin1Char('\\')) {
        word.escaped = true;
        document.quoted = true;
    } else {
        document.delimiter += c;
    }
}

void ShellScriptBuilder::stepHereBody(QChar c) {
    const HereDocument& document = _hereDocuments.first();
    if (c == QLatin1Char('\n')) {
        QStringView line(_bodyLine);
        while (document.stripTabs && line.startsWith(QLatin1Char('\t')))
            line = line.mid(1);
        // line is a view into _bodyLine, so the comparison has to come before the clear.
        const bool ends = line == document.delimiter;
        _bodyLine.clear();
        if (ends) {
            pop();
            _hereDocuments.removeFirst();
            lineEnded();
        }
        return;
    }
    // Collected in quoted bodies too, since their end is found by the same comparison.
    _bodyLine += c;
    if (document.quoted)
        return;
    if (c == QLatin1Char('\\'))
        _escaped = true;
    else if (c == QLatin1Char('$'))
        _dollar = true;
    else if (c == QLatin1Char('`'))
        push(Context::backquoted);
}

}  // namespace pavlune
