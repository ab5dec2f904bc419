#include "harness/shell/mini_shell.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "harness/core/time_util.h"
#include "harness/shell/sandbox_path.h"
#include "harness/shell/shell_result.h"

namespace pavlune {

namespace {

namespace fs = std::filesystem;

constexpr qint64 kCatLimit = 262144;
const QString kNoSuchFile = QStringLiteral(": No such file or directory");
const QString kRefused = QStringLiteral(": 路径越界被拒绝");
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
const QStringList kHelpLocal = {
    QStringLiteral("内置沙箱 shell（真实文件操作，限定 sandbox/ 根内）："),
    QStringLiteral("pwd ls [-l] cd cat echo mkdir touch rm [-r] mv cp"),
    QStringLiteral("head tail wc date whoami uname clear help"),
    QStringLiteral("表达式求值请直接输入算式，如 2+3*4"),
    QStringLiteral(
        "注：本终端默认把命令交给系统真实 shell 执行，apt/pkg/pip/curl 等系统命令按本机真实情况响应。"),
};

QString readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(u8(path + "：" + file.errorString()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        throw std::runtime_error(u8(QFileInfo(path).fileName() + "：不是有效的 UTF-8 文本"));
    return text;
}

// Lines as a line reader sees them: "\n", "\r\n" or "\r" end a line; a final line end adds no line.
QStringList readLines(const QString& path) {
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = readUtf8(path).split(lineEnd);
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The local time with milliseconds, and three more digits of microseconds when they are not zero.
QString localTimestamp() {
    const qint64 micros = nowMicros();
    QString text =
        QDateTime::fromMSecsSinceEpoch(micros / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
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

bool isListedFolder(const QFileInfo& info) {
    return info.isDir() && !info.isSymLink();
}

// One command's run: the output so far, the ok flag and the folder the next command starts in.
class Session {
public:
    Session(QString root, QString cwd, bool ssh)
        : _root(std::move(root)), _realRoot(realFolder(_root)), _cwd(std::move(cwd)), _ssh(ssh) {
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
    void line(const QString& text) { out += text + "\n"; }
    void fail(const QString& text) {
        line(text);
        ok = false;
    }

    // The full path of `argument`, or the empty text when it leaves root. ".." is counted on the
    // text first; the real path (links resolved) must then stay inside root too.
    QString resolve(const QString& argument, bool followLast = true) const {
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
        if (candidate != _root && !candidate.startsWith(_root + "/"))
            return {};
        if (realPathInside(_realRoot, candidate, followLast).isEmpty())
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
        if (!QFileInfo(path).isDir())
            return fail("ls: 无法访问 '" + target + "'：No such file or directory");
        QFileInfoList entries = QDir(path).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
        entries.removeIf(
            [](const QFileInfo& e) { return e.fileName().startsWith(QStringLiteral(".pavlune")); });
        std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
            if (isListedFolder(a) != isListedFolder(b))
                return isListedFolder(a);
            return a.fileName() < b.fileName();
        });
        if (entries.isEmpty())
            return line(QStringLiteral("(空目录)"));
        const QString listedAt = qs(Json(nowTs()).dump());
        for (const QFileInfo& e : entries) {
            const bool folder = isListedFolder(e);
            const QString name = e.fileName() + (folder ? QStringLiteral("/") : QString());
            if (!longForm) {
                line(name);
                continue;
            }
            const QString mode = folder ? QStringLiteral("drwxr-xr-x") : QStringLiteral("-rw-r--r--");
            line(mode + " " + QString::number(e.size()).rightJustified(10, ' ') + "  " + listedAt + "  " +
                 name);
        }
    }

    void cd(const QString&, const QStringList& args) {
        const QString typed = args.isEmpty() ? QStringLiteral("~") : args.first();
        const QString target = args.isEmpty() ? QStringLiteral("~") : QString(args.first()).remove('~');
        const QString path = resolve(target);
        if (path.isEmpty())
            return fail("cd" + kRefused);
        if (!QFileInfo(path).isDir())
            return fail("cd: " + typed + kNoSuchFile);
        newCwd = path == _root ? QStringLiteral(".") : path.mid(_root.size() + 1);
    }

    void cat(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("cat: 缺少文件名"));
        for (const QString& a : args) {
            const QString path = resolve(a);
            const QFileInfo info(path);
            if (path.isEmpty()) {
                fail("cat" + kRefused);
            } else if (!info.isFile()) {
                fail("cat: " + a + kNoSuchFile);
            } else if (info.size() > kCatLimit) {
                fail("cat: " + a + ": 超过 256KB 上限");
            } else {
                const QString text = readUtf8(path);
                out += text.endsWith('\n') ? text : text + "\n";
            }
        }
    }

    void echo(const QString&, const QStringList& args) { line(args.join(' ')); }

    void mkdir(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("mkdir: 缺少目录名"));
        const QString path = resolve(args.last());
        if (path.isEmpty())
            return fail("mkdir" + kRefused);
        fs::create_directories(fsPath(path));
    }

    void touch(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("touch: 缺少文件名"));
        const QString path = resolve(args.last());
        if (path.isEmpty())
            return fail("touch" + kRefused);
        if (QFileInfo::exists(path))
            return;
        fs::create_directories(fsPath(QFileInfo(path).path()));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(u8(path + "：" + file.errorString()));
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
        const QString path = resolve(target, false);
        if (path.isEmpty() || path == _root)
            return fail(QStringLiteral("rm: 路径越界或被保护，已拒绝"));
        const QFileInfo info(path);
        if (isListedFolder(info)) {
            if (!recursive)
                return fail("rm: " + target + ": is a directory（需 -r）");
            fs::remove_all(fsPath(path));
        } else if (info.exists() || info.isSymLink()) {
            fs::remove(fsPath(path));
        } else {
            fail("rm: " + target + kNoSuchFile);
        }
    }

    void moveOrCopy(const QString& cmd, const QStringList& args) {
        if (args.size() < 2)
            return fail(cmd + ": 用法: " + cmd + " <源> <目标>");
        // mv renames entries (a link stays a link); cp reads and writes through links.
        const bool copy = cmd == "cp";
        const QString source = resolve(args[0], copy);
        const QString destination = resolve(args[1], copy);
        if (source.isEmpty() || destination.isEmpty())
            return fail(cmd + kRefused);
        const QFileInfo info(source);
        if (copy && info.isDir())
            return fail(QStringLiteral("cp: 暂不支持目录递归复制"));
        if (copy && info.isFile()) {
            fs::copy_file(fsPath(source), fsPath(destination), fs::copy_options::overwrite_existing);
        } else if (!copy && (info.exists() || info.isSymLink())) {
            fs::rename(fsPath(source), fsPath(destination));
        } else {
            fail(cmd + ": " + args[0] + kNoSuchFile);
        }
    }

    void headOrTail(const QString& cmd, const QStringList& args) {
        if (args.isEmpty())
            return fail(cmd + ": 缺少文件名");
        const QString path = resolve(args.last());
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return fail(cmd + ": " + args.last() + kNoSuchFile);
        const QStringList lines = readLines(path);
        const qsizetype shown = std::min<qsizetype>(10, lines.size());
        line((cmd == "head" ? lines.first(shown) : lines.last(shown)).join('\n'));
    }

    void wc(const QString&, const QStringList& args) {
        if (args.isEmpty())
            return fail(QStringLiteral("wc: 缺少文件名"));
        const QString path = resolve(args.last());
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return fail("wc: " + args.last() + kNoSuchFile);
        static const QRegularExpression space(QStringLiteral("\\s+"),
                                              QRegularExpression::UseUnicodePropertiesOption);
        const QString text = readUtf8(path);
        const qsizetype words = text.split(space, Qt::SkipEmptyParts).size();
        line(QString::number(text.count('\n') + 1) + " " + QString::number(words) + " " +
             QString::number(text.size()) + " " + args.last());
    }

    void date(const QString&, const QStringList&) { line(localTimestamp()); }
    void whoami(const QString&, const QStringList&) { line(QStringLiteral("pva")); }
    void uname(const QString&, const QStringList&) {
        line(platformWord() + " pavlune-sandbox " + QSysInfo::prettyProductName() + " " +
             QSysInfo::machineHostName());
    }
    void clear(const QString&, const QStringList&) { line(kClearMarker); }
    void help(const QString&, const QStringList&) {
        for (const QString& text : _ssh ? kHelpSsh : kHelpLocal)
            line(text);
    }

    QString _root;
    QString _realRoot;
    QString _cwd;
    bool _ssh;
};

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
    static const QRegularExpression pattern(QStringLiteral("^[\\d\\s\\+\\-\\*\\/\\%\\(\\)\\.\\,]+$"));
    return pattern.match(command).hasMatch();
}

QCoro::Task<Json> MiniShell::run(QString command, QString root, QString cwd, bool ssh) const {
    Session session(std::move(root), std::move(cwd), ssh);
    static const QRegularExpression space(QStringLiteral("\\s"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const qsizetype cut = command.indexOf(space);
    const QString word = (cut < 0 ? command : command.left(cut)).toLower();
    const QStringList args = cut < 0 ? QStringList() : command.mid(cut + 1).split(spaces, Qt::SkipEmptyParts);
    if (const Session::Command found = Session::find(word)) {
        (session.*found)(word, args);
    } else if (isArithmetic(command)) {
        const Evaluation result = co_await _evaluator(command);
        session.write(result.ok ? result.output : result.error, !result.ok);
    } else {
        session.write(word + QStringLiteral(": command not found（输入 help 查看可用命令）"), true);
    }
    co_return ShellResult::ofMessage(session.ok, session.out, session.newCwd).toJson();
}

}  // namespace pavlune
