#include "harness/shell/shell_script_builder.h"

#include <algorithm>
#include <utility>

#include "harness/shell/shell_end_marker.h"

namespace pavlune {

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
    if (insideArithmetic())
        return false;
    const QString reference = QStringLiteral("${%1}").arg(_command.arguments.size() + 1);
    QString text;
    // An odd backslash before the placeholder would escape the reference's first character; with a
    // line feed after it the two make a line continuation, which the shell drops.
    if (_escaped)
        text += QLatin1Char('\n');
    if (_singleQuoted)
        text += QStringLiteral("'\"") + reference + QStringLiteral("\"'");
    else if (quoting() == Context::doubleQuoted)
        text += reference;
    else
        text += QLatin1Char('"') + reference + QLatin1Char('"');
    _command.script += text;
    _command.arguments.append(value);
    _escaped = _dollar = _justOpened = _swallowParen = _wordStart = false;
    return true;
}

ShellScriptBuilder::Context ShellScriptBuilder::quoting() const {
    for (auto frame = _stack.crbegin(); frame != _stack.crend(); ++frame)
        if (frame->context != Context::braced)
            return frame->context;
    return Context::command;
}

bool ShellScriptBuilder::insideArithmetic() const {
    return std::any_of(_stack.begin(), _stack.end(),
                       [](const Frame& frame) { return frame.context == Context::arithmetic; });
}

void ShellScriptBuilder::pop() {
    if (!_stack.isEmpty())
        _stack.removeLast();
}

void ShellScriptBuilder::step(QChar c) {
    if (_singleQuoted) {
        _singleQuoted = c != QLatin1Char('\'');
        return;
    }
    if (top() == Context::comment) {
        if (c == QLatin1Char('\n')) {
            pop();
            _wordStart = true;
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
        _stack.last().context = Context::arithmetic;
        return;
    }
    if (std::exchange(_dollar, false) && stepDollar(c))
        return;
    switch (top()) {
    case Context::doubleQuoted:
        stepDoubleQuoted(c);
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
    switch (c.unicode()) {
    case '\\':
        _escaped = true;
        break;
    case '\'':
        // Inside "${...}" within double quotes a single quote is an ordinary character.
        _singleQuoted = !(top() == Context::braced && quoting() == Context::doubleQuoted);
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
        if (wordStart && top() != Context::braced)
            push(Context::comment);
        break;
    case '(':
    case ')':
        stepParenthesis(c);
        _wordStart = true;
        break;
    case ' ':
    case '\t':
    case '\n':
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

}  // namespace pavlune
