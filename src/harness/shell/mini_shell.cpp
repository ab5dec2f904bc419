/*
 * Runs one line typed into the sandbox terminal and returns its output, an ok flag and the folder
 * for the next line as JSON. `run` looks the first word up with `Session::find` and calls that
 * method with the remaining words; other lines go to the evaluator or end in "command not found".
 * File commands turn an argument into a full path with `resolve`, then open it through one
 * ConfinedFolder inside `confined`, which turns a kernel refusal into a failed line. A Session
 * lives for one line, so the caller must hand newCwd back as the next cwd.
 */
#include "harness/shell/mini_shell.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "harness/core/confined_folder.h"
#include "harness/core/time_util.h"
#include "harness/core/utf8_text.h"
#include "harness/shell/shell_result.h"

namespace pavlune {

namespace {

// 256 * 1024 bytes; a file of exactly this size is still printed. The message in `cat` repeats the
// figure as text, so change both together.
constexpr qint64 kCatLimit = 262144;
const QString kNoSuchFile = QStringLiteral(": No such file or directory");
const QString kRefused = QStringLiteral(": 路径越界被拒绝");
// Written in pieces because a hex escape takes every hex digit after it: joined up, the "c" of
// "clear" would become part of the escape.
const QString kClearMarker = QStringLiteral(
    "\x1b"
    "clear"
    "\x1b");

const QStringList kHelpSsh = {
    QStringLiteral("远端沙箱（SSH）：命令经真实 SSH 会话在远端 Linux 执行，"),
    QStringLiteral("apt/pkg/pip/python 全部真命令真输出；pwd/cd 由远端 shell"),
    QStringLiteral("提供（本终端仅 clear 与算式求值在本地）。"),
    QStringLiteral("连接失败会如实报错；右上「⚙」可改主机与凭据。"),
};
// Written by hand, not derived from the table in `Session::find`: a command added there has to be
// added here too.
const QStringList kHelpLocal = {
    QStringLiteral("内置沙箱 shell（真实文件操作，限定 sandbox/ 根内）："),
    QStringLiteral("pwd ls [-l] cd cat echo mkdir touch rm [-r] mv cp"),
    QStringLiteral("head tail wc date whoami uname clear help"),
    QStringLiteral("表达式求值请直接输入算式，如 2+3*4"),
    QStringLiteral(
        "注：本终端默认把命令交给系统真实 shell 执行，apt/pkg/pip/curl 等系统命令按本机真实情况响应。"),
};

// White space as the shell's words see it: ASCII only.
bool isAsciiSpace(QChar c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The whole length when the command holds no white space; 0 when it begins with some, which makes
// the command word empty.
qsizetype wordEnd(const QString& command) {
    return std::find_if(command.begin(), command.end(), isAsciiSpace) - command.begin();
}

QString decodeUtf8(const QByteArray& bytes, const QString& name) {
    std::optional<QString> text = utf8TextOf(bytes);
    // Bad UTF-8 throws instead of writing a failed line. `confined` catches ConfinementError only,
    // so the exception ends the whole run and the output gathered so far is lost.
    if (!text)
        throw std::runtime_error(u8(name.section('/', -1) + "：不是有效的 UTF-8 文本"));
    return *std::move(text);
}

// Lines as a line reader sees them: "\n", "\r\n" or "\r" end a line; a final line end adds no line.
QStringList splitLines(const QString& text) {
    // The pair stands first so that "\r\n" counts as one line end, not two.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineEnd);
    // "a\nb\n" splits into "a", "b" and "", and the last is dropped. Only one is dropped, so
    // "a\n\n" keeps its blank second line; an empty text gives no lines.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The local time with milliseconds, and three more digits of microseconds when they are not zero.
QString localTimestamp() {
    const qint64 micros = nowMicros();
    QString text =
        QDateTime::fromMSecsSinceEpoch(micros / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // With 45 microseconds left over, ".123" becomes ".123045"; the zero padding keeps the digits
    // in their places.
    if (micros % 1000 != 0)
        text += QString::number(micros % 1000).rightJustified(3, '0');
    return text;
}

QString platformWord() {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QSysInfo::kernelType();
#endif
}

// One command's run: the output so far, the ok flag and the folder the next command starts in.
class Session {
public:
    Session(QString root, QString cwd, bool ssh) : _root(std::move(root)), _cwd(std::move(cwd)), _ssh(ssh) {
        // Only `cd` changes this, so after any other command the next line starts in the same
        // folder. Read from the member because the parameter has been moved from.
        newCwd = _cwd;
    }

    using Command = void (Session::*)(const QString& cmd, const QStringList& args);
    static Command find(const QString& word);

    // Writes one line; a failed line also clears the ok flag.
    void write(const QString& text, bool failed) { failed ? fail(text) : line(text); }

    QString out;
    bool ok = true;
    QString newCwd;

private:
    // Opened by the first command that touches a file: arithmetic, echo or help never need it.
    const ConfinedFolder& folder() {
        // Call this inside `confined`, so that a ConfinementError raised while opening root
        // becomes a failed line too.
        if (!_folder)
            _folder.emplace(_root);
        return *_folder;
    }

    void line(const QString& text) { out += text + "\n"; }
    void fail(const QString& text) {
        line(text);
        ok = false;
    }

    // Runs `use`; a path that the kernel will not open inside root (a link leading out) writes
    // `refusal` instead.
    template <typename Use>
    void confined(const QString& refusal, Use use) {
        try {
            use();
        } catch (const ConfinementError& error) {
            // An error marked unsupported shows its own text, since `refusal` would blame the
            // path. Output that `use` wrote before the throw stays.
            fail(error.unsupported() ? QString::fromUtf8(error.what()) : refusal);
        }
    }

    // `path` (from resolve) relative to root, as the confined folder opens it.
    QString below(const QString& path) const {
        // With root "/r", "/r/a/b" becomes "a/b": the + 1 skips the slash after root. The empty
        // result of `resolve` must be sorted out before this call.
        return path == _root ? QString() : path.mid(_root.size() + 1);
    }

    // The full path of `argument`, or the empty text when it leaves root. ".." is counted on the
    // text; links are left to the kernel, which opens every path inside root only.
    QString resolve(const QString& argument) const {
        // Root must come without a trailing slash or dot pieces, since the cleaned path is
        // compared with it as text. With root "/r" and cwd "docs", "../a" gives "/r/a"; "/etc"
        // gives "/r/etc", because a leading slash means root; "../../a" gives "/a", which is
        // refused.
        QString joined;
        if (argument.startsWith('/')) {
            static const QRegularExpression slashes(QStringLiteral("/+"));
            joined = _root + QString(argument).replace(slashes, QStringLiteral("/"));
            joined.replace(QStringLiteral("//"), QStringLiteral("/"));
        } else {
            joined = _root + "/" + _cwd + "/" + argument;
        }
        QStringList kept;
        for (const QString& piece : joined.split('/')) {
            if (piece.isEmpty() || piece == ".")
                continue;
            if (piece == "..") {
                if (kept.isEmpty())
                    return {};
                kept.removeLast();
            } else {
                kept << piece;
            }
        }
        const QString candidate = (joined.startsWith('/') ? QStringLiteral("/") : QString()) + kept.join('/');
        // The added slash keeps a neighbour such as "/r2" from passing as part of "/r".
        if (candidate != _root && !candidate.startsWith(_root + "/"))
            return {};
        return candidate;
    }

    void pwd(const QString&, const QStringList&) {
        line(QString(_root + "/" + _cwd).replace(QStringLiteral("//"), QStringLiteral("/")));
    }

    void ls(const QString&, const QStringList& args) {
        bool longForm = false;
        QString target = QStringLiteral(".");
        bool targetGiven = false;
        for (const QString& a : args) {
            if (a == "-l" || a == "-la" || a == "-al")
                longForm = true;
            if (!a.startsWith('-') && !targetGiven) {
                target = a;
                targetGiven = true;
            }
        }
        const QString path = resolve(target);
        if (path.isEmpty())
            return fail("ls" + kRefused);
        confined("ls" + kRefused, [&] {
            if (!isFolder(folder().status(below(path))))
                return fail("ls: 无法访问 '" + target + "'：No such file or directory");
            std::vector<ConfinedEntry> entries = folder().list(below(path));
            // Names beginning with ".pavlune" are left out silently, so a folder holding nothing
            // else is listed as empty.
            std::erase_if(entries, [](const ConfinedEntry& e) {
                return e.name.startsWith(QStringLiteral(".pavlune"));
            });
            // Folders first, then by name in character code order, so "B" comes before "a".
            std::sort(entries.begin(), entries.end(), [](const ConfinedEntry& a, const ConfinedEntry& b) {
                if (a.isFolder() != b.isFolder())
                    return a.isFolder();
                return a.name < b.name;
            });
            if (entries.empty())
                return line(QStringLiteral("(空目录)"));
            // Taken once for all rows: the long form shows the time of the listing, not of the
            // file. Its mode column is likewise a fixed text by kind, while the size is the
            // entry's own.
            const QString listedAt = qs(Json(nowTs()).dump());
            for (const ConfinedEntry& e : entries) {
                const QString name = e.name + (e.isFolder() ? QStringLiteral("/") : QString());
                if (!longForm) {
                    line(name);
                    continue;
                }
                const QString mode =
                    e.isFolder() ? QStringLiteral("drwxr-xr-x") : QStringLiteral("-rw-r--r--");
                line(mode + " " + QString::number(qint64(e.status.st_size)).rightJustified(10, ' ') + "  " +
                     listedAt + "  " + name);
            }
        });
    }

    void cd(const QString&, const QStringList& args) {
        const QString typed = args.isEmpty() ? QStringLiteral("~") : args.first();
        const QString target = args.isEmpty() ? QStringLiteral("~") : QString(args.first()).remove('~');
        const QString path = resolve(target);
        if (path.isEmpty())
            return fail("cd" + kRefused);
        confined("cd" + kRefused, [&] {
            if (!isFolder(folder().status(below(path))))
                return fail("cd: " + typed + kNoSuchFile);
            // Kept relative to root, the form in which `resolve` and `pwd` join it; "." stands for
            // root, where `below` would give the empty text.
            newCwd = path == _root ? QStringLiteral(".") : below(path);
        });
    }

    void cat(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("cat: 缺少文件名"));
        // A refused, missing or oversized file writes its line and clears the ok flag, and the
        // files after it are still printed.
        for (const QString& a : args) {
            const QString path = resolve(a);
            if (path.isEmpty()) {
                fail("cat" + kRefused);
                continue;
            }
            confined("cat" + kRefused, [&] {
                const std::optional<struct stat> status = folder().status(below(path));
                if (!isPlainFile(status))
                    return fail("cat: " + a + kNoSuchFile);
                // A file already known to be too long is not read. The bytes are measured again
                // afterwards, because the file may have grown since its status was taken.
                const QByteArray bytes =
                    status->st_size > kCatLimit ? QByteArray() : folder().read(below(path), kCatLimit);
                if (status->st_size > kCatLimit || bytes.size() > kCatLimit)
                    return fail("cat: " + a + ": 超过 256KB 上限");
                const QString text = decodeUtf8(bytes, path);
                // The added line end keeps the next file from starting on the same line; an empty
                // file therefore prints a blank line.
                out += text.endsWith('\n') ? text : text + "\n";
            });
        }
    }

    // The words were split at white space before, so runs of spaces shrink to one and quotes are
    // printed as typed.
    void echo(const QString&, const QStringList& args) { line(args.join(' ')); }

    void mkdir(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("mkdir: 缺少目录名"));
        // Only the last word counts: "mkdir -p a/b" works on "a/b", and "mkdir a b" on "b" alone.
        // `touch` picks its file the same way.
        const QString path = resolve(args.last());
        if (path.isEmpty())
            return fail("mkdir" + kRefused);
        confined("mkdir" + kRefused, [&] { folder().makeFolders(below(path)); });
    }

    void touch(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("touch: 缺少文件名"));
        const QString path = resolve(args.last());
        if (path.isEmpty())
            return fail("touch" + kRefused);
        confined("touch" + kRefused, [&] { folder().touch(below(path)); });
    }

    void rm(const QString&, const QStringList& args) {
        bool recursive = false;
        QString target;
        for (const QString& a : args) {
            if (a == "-r" || a == "-rf" || a == "-fr")
                recursive = true;
            if (!a.startsWith('-') && target.isEmpty())
                target = a;
        }
        if (target.isEmpty())
            return fail(QStringLiteral("rm: 缺少目标"));
        const QString refused = QStringLiteral("rm: 路径越界或被保护，已拒绝");
        const QString path = resolve(target);
        // Root passes `resolve`, so it needs its own test: "rm -r /" names the sandbox root and
        // must not delete it.
        if (path.isEmpty() || path == _root)
            return fail(refused);
        confined(refused, [&] {
            // False asks about the entry itself rather than what a link points to, so a link to a
            // folder needs no "-r".
            const std::optional<struct stat> entry = folder().status(below(path), false);
            if (!entry)
                return fail("rm: " + target + kNoSuchFile);
            if (isFolder(entry) && !recursive)
                return fail("rm: " + target + ": is a directory（需 -r）");
            folder().remove(below(path));
        });
    }

    void moveOrCopy(const QString& cmd, const QStringList& args) {
        if (args.size() < 2)
            return fail(cmd + ": 用法: " + cmd + " <源> <目标>");
        // mv renames entries (a link stays a link); cp reads and writes through links.
        const bool copy = cmd == "cp";
        // No options are recognised here: the first two words are source and destination, and
        // further ones are ignored.
        const QString source = resolve(args[0]);
        const QString destination = resolve(args[1]);
        if (source.isEmpty() || destination.isEmpty())
            return fail(cmd + kRefused);
        confined(cmd + kRefused, [&] {
            const std::optional<struct stat> entry = folder().status(below(source), copy);
            if (copy && isFolder(entry))
                return fail(QStringLiteral("cp: 暂不支持目录递归复制"));
            if (copy && isPlainFile(entry))
                return folder().copyFile(below(source), below(destination));
            if (!copy && entry)
                return folder().rename(below(source), below(destination));
            fail(cmd + ": " + args[0] + kNoSuchFile);
        });
    }

    void headOrTail(const QString& cmd, const QStringList& args) {
        if (args.isEmpty())
            return fail(cmd + ": 缺少文件名");
        // Also used for a path outside root, so `head` and `tail` report it as missing rather than
        // refused; `wc` does the same.
        const QString missing = cmd + ": " + args.last() + kNoSuchFile;
        const QString path = resolve(args.last());
        if (path.isEmpty())
            return fail(missing);
        confined(missing, [&] {
            if (!isPlainFile(folder().status(below(path))))
                return fail(missing);
            const QStringList lines =
                splitLines(decodeUtf8(folder().read(below(path), ConfinedFolder::kWholeFile), path));
            // The count is fixed at ten and cut to the lines there are, because `first` and `last`
            // must not be asked for more than the list holds.
            const qsizetype shown = std::min<qsizetype>(10, lines.size());
            line((cmd == "head" ? lines.first(shown) : lines.last(shown)).join('\n'));
        });
    }

    void wc(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("wc: 缺少文件名"));
        const QString missing = "wc: " + args.last() + kNoSuchFile;
        const QString path = resolve(args.last());
        if (path.isEmpty())
            return fail(missing);
        confined(missing, [&] {
            if (!isPlainFile(folder().status(below(path))))
                return fail(missing);
            // With the Unicode option, wide spaces such as U+3000 separate words too.
            static const QRegularExpression space(QStringLiteral("\\s+"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
            const QString text = decodeUtf8(folder().read(below(path), ConfinedFolder::kWholeFile), path);
            const qsizetype words = text.split(space, Qt::SkipEmptyParts).size();
            // "a b\nc" gives "2 3 5": line ends plus one, words, and UTF-16 units of the decoded
            // text rather than bytes.
            line(QString::number(text.count('\n') + 1) + " " + QString::number(words) + " " +
                 QString::number(text.size()) + " " + args.last());
        });
    }

    void date(const QString&, const QStringList&) { line(localTimestamp()); }
    void whoami(const QString&, const QStringList&) { line(QStringLiteral("pva")); }
    void uname(const QString&, const QStringList&) {
        line(platformWord() + " pavlune-sandbox " + QSysInfo::prettyProductName() + " " +
             QSysInfo::machineHostName());
    }
    void clear(const QString&, const QStringList&) { line(kClearMarker); }
    void help(const QString&, const QStringList&) {
        // The ssh flag changes nothing in a Session but this choice of text.
        for (const QString& text : _ssh ? kHelpSsh : kHelpLocal)
            line(text);
    }

    QString _root;
    std::optional<ConfinedFolder> _folder;
    QString _cwd;
    bool _ssh;
};

// The match is exact, so `word` must be in lower case, as `commandWord` returns it. Commands that
// share a method are told apart there by the word, which `run` passes on as `cmd`.
Session::Command Session::find(const QString& word) {
    static const QList<QPair<QString, Command>> commands = {
        {"pwd", &Session::pwd},       {"ls", &Session::ls},           {"cd", &Session::cd},
        {"cat", &Session::cat},       {"echo", &Session::echo},       {"mkdir", &Session::mkdir},
        {"touch", &Session::touch},   {"rm", &Session::rm},           {"mv", &Session::moveOrCopy},
        {"cp", &Session::moveOrCopy}, {"head", &Session::headOrTail}, {"tail", &Session::headOrTail},
        {"wc", &Session::wc},         {"date", &Session::date},       {"whoami", &Session::whoami},
        {"uname", &Session::uname},   {"clear", &Session::clear},     {"help", &Session::help},
    };
    for (const auto& [name, command] : commands) {
        if (name == word)
            return command;
    }
    return nullptr;
}

}  // namespace

MiniShell::MiniShell(Evaluator evaluator) : _evaluator(std::move(evaluator)) {}

bool MiniShell::isArithmetic(const QString& command) {
    static const QString signs = QStringLiteral("+-*/%().,");
    const auto arithmetic = [](QChar c) {
        return isAsciiSpace(c) || (c >= '0' && c <= '9') || signs.contains(c);
    };
    // Looks at characters only: "(2+" passes too, and judging it is left to the evaluator. The
    // empty command needs its own test because all_of is true for an empty range.
    return !command.isEmpty() && std::all_of(command.begin(), command.end(), arithmetic);
}

QString MiniShell::commandWord(const QString& command) {
    return command.first(wordEnd(command)).toLower();
}

QCoro::Task<Json> MiniShell::run(QString command, QString root, QString cwd, bool ssh) const {
    Session session(std::move(root), std::move(cwd), ssh);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QString word = commandWord(command);
    if (const Session::Command found = Session::find(word)) {
        // Skips the word and one white space character; `mid` past the end gives the empty text,
        // so a bare "ls" has no arguments. Quotes have no meaning, so an argument cannot contain a
        // space.
        const QStringList args = command.mid(wordEnd(command) + 1).split(spaces, Qt::SkipEmptyParts);
        (session.*found)(word, args);
    } else if (isArithmetic(command)) {
        // `command` and `session` live in the coroutine's frame, so both stay valid while the
        // evaluator is awaited.
        const Evaluation result = co_await _evaluator(command);
        session.write(result.ok ? result.output : result.error, !result.ok);
    } else {
        session.write(word + QStringLiteral(": command not found（输入 help 查看可用命令）"), true);
    }
    co_return ShellResult::ofMessage(session.ok, session.out, session.newCwd).toJson();
}

}  // namespace pavlune
