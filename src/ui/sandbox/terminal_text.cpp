#include "ui/sandbox/terminal_text.h"

namespace pavlune::TerminalText {

namespace {

constexpr char16_t kEscape = 0x1b;
constexpr char16_t kBell = 0x07;

// Where the escape sequence starting at `at` (an ESC) ends, one past its last character.
qsizetype escapeEnd(const QString& text, qsizetype at) {
    const qsizetype size = text.size();
    if (at + 1 >= size)
        return size;
    const char16_t kind = text.at(at + 1).unicode();
    if (kind == u'[') {
        // CSI: parameters and intermediates, then one final byte in 0x40..0x7E.
        qsizetype i = at + 2;
        while (i < size && !(text.at(i).unicode() >= 0x40 && text.at(i).unicode() <= 0x7e))
            ++i;
        return std::min(i + 1, size);
    }
    if (kind == u']' || kind == u'P' || kind == u'_' || kind == u'^' || kind == u'X') {
        // OSC and the other strings: up to BEL or ESC backslash.
        for (qsizetype i = at + 2; i < size; ++i) {
            if (text.at(i).unicode() == kBell)
                return i + 1;
            if (text.at(i).unicode() == kEscape && i + 1 < size && text.at(i + 1) == u'\\')
                return i + 2;
        }
        return size;
    }
    if (kind >= 0x20 && kind <= 0x2f) {
        // Intermediates, then a final character (a character-set choice such as ESC ( B).
        qsizetype i = at + 1;
        while (i < size && text.at(i).unicode() >= 0x20 && text.at(i).unicode() <= 0x2f)
            ++i;
        return std::min(i + 1, size);
    }
    return at + 2;  // a two-character escape (ESC 7, ESC =, ESC c, ...)
}

// Whether the character is shown as it is (every other one is dropped, replaced or ends a line).
bool keptAsIs(char16_t c) {
    return (c >= 0x20 && c != 0x7f && (c < 0x80 || c > 0x9f)) || c == u'\n' || c == u'\t';
}

}  // namespace

QString plain(const QString& output) {
    // A megabyte reply is mostly ordinary characters: they are copied in runs, not one by one.
    QString shown;
    shown.reserve(output.size());
    const qsizetype size = output.size();
    qsizetype i = 0;
    while (i < size) {
        const qsizetype run = i;
        while (i < size && keptAsIs(output.at(i).unicode()))
            ++i;
        shown.append(QStringView(output).sliced(run, i - run));
        if (i == size)
            break;
        const char16_t c = output.at(i).unicode();
        if (c == kEscape) {
            i = escapeEnd(output, i);
            continue;
        }
        if (c == u'\r' && i + 1 < size && output.at(i + 1) == u'\n') {
            ++i;  // CR LF is a line end
            continue;
        }
        if (c < 0x20)
            shown += QChar(char16_t(0x2400 + c));
        else if (c == 0x7f)
            shown += QChar(char16_t(0x2421));
        else
            shown += QStringLiteral("\\x%1").arg(int(c), 2, 16, QChar(u'0'));
        ++i;
    }
    return shown;
}

QString capped(QString text) {
    if (text.size() <= kReplyLimit)
        return text;
    qsizetype cut = kReplyLimit;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    text.truncate(cut);
    text += u'\n';
    text += kCutNote;
    return text;
}

QString hostShown(bool remote, const std::optional<SshConfig>& settings) {
    if (!remote)
        return QStringLiteral("pva@sandbox");
    if (!settings || settings->host.isEmpty())
        return QStringLiteral("pva@remote");
    return settings->user + u'@' + settings->host.section(u'.', 0, 0);
}

QString cwdShown(const QString& cwd) {
    if (cwd == ".")
        return QStringLiteral("~");
    if (cwd.startsWith(u'/'))
        return cwd;
    return QStringLiteral("~/") + cwd;
}

QStringList welcome(bool remote, const std::optional<SshConfig>& settings) {
    if (!remote)
        return {QStringLiteral("system shell bash/sh · apt · pkg · pip · curl · gcc 全部真实执行"),
                QStringLiteral("missing commands report honestly, never faked.")};
    const QString target = settings && !settings->host.isEmpty() ? settings->display() : QStringLiteral("未配置");
    return {QStringLiteral("remote linux via ssh · ") + target,
            QStringLiteral("apt · pip · python 全部在远端真实执行；连接失败如实报错。"),
            QStringLiteral("右上「设置」改主机/凭据；输入 help 看说明。")};
}

QString lastLogin(const QDateTime& now) {
    const QDateTime local = now.toLocalTime();
    return QStringLiteral("Last login: ") + local.toString(QStringLiteral("MM dd HH:mm")) +
           QStringLiteral(" on in-app tty");
}

}  // namespace pavlune::TerminalText
