/*
 * Answers "device_file" requests with file operations inside the store's "sandbox" folder.
 * _deviceFile() picks the action, runs it from the table filled by _fillActions(), and turns its
 * result or exception into a reply. The operations that take paths first make a Target of each
 * with _resolve() and then act through a ConfinedFolder opened for that step. Walks over a whole
 * tree run on the thread pool and bring their failures back to the event loop, the other actions
 * run directly on it.
 */
#include "harness/files/device_files.h"

#include <qcoro/qcorofuture.h>
#include <QDateTime>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "harness/core/backend_core.h"
#include "harness/core/confined_folder.h"
#include "harness/core/utf8_text.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

constexpr size_t kSearchLimit = 200;
constexpr size_t kLargestCount = 20;

// A check of the action that failed: answered as the plain error reply, without "op".
struct CheckRefusal {
    // Not derived from std::exception, so it passes the handlers for system errors and reaches its
    // own catch clause in _deviceFile().
    QString message;
};

// For failures answered in the longer form, with "op" and "needs_permission"; CheckRefusal is for
// the plain one.
[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(u8(message));
}

QString outOfBounds(const QString& given) {
    return QStringLiteral("路径越界被拒绝：") + given;
}

// Adds no second slash when the folder was given with one at its end.
QString joined(const QString& folder, const QString& rest) {
    return folder.endsWith('/') ? folder + rest : folder + "/" + rest;
}

QString systemText(const std::system_error& error) {
    return QString::fromLocal8Bit(error.code().message());
}

// The entry's own modification time: for a link that of the link, never of what it points at.
QString modifiedText(const struct stat& status) {
    // Whole seconds and nanoseconds are joined to milliseconds: 1 s and 250000000 ns give 1250.
    const qint64 ms = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(Qt::ISODateWithMs);
}

// Runs `use` on the sandbox folder `root`; a path that would leave it is refused with the text the
// replies show.
template <typename Use>
auto confinedIn(const QString& root, const QString& given, Use use) {
    // The folder object lives only for the call of `use`, so what `use` returns must not refer to
    // it. Only ConfinementError is translated; other exceptions pass through unchanged.
    try {
        return use(ConfinedFolder(root));
    } catch (const ConfinementError& error) {
        // An unsupported operation keeps its own text, since the path is not to blame; otherwise
        // the reply names the path as the caller gave it.
        fail(error.unsupported() ? QString::fromUtf8(error.what()) : outOfBounds(given));
    }
}

// Entries below `relative` whose shown path holds `keyword` (lower case), at most kSearchLimit.
Json searchTree(const ConfinedFolder& box, const QString& relative, const QString& shown,
                const QString& keyword) {
    Json found = Json::array();
    box.walk(relative, [&](const QString& below, const ConfinedEntry& entry) {
        const QString path = joined(shown, below);
        // Only the path is lowered here, so the keyword must come in lower case. An empty keyword
        // is contained in every path and matches each entry.
        if (path.toLower().contains(keyword))
            found.push_back({{"path", u8(path)}, {"is_directory", entry.isFolder()}});
        // Ends the walk as soon as the limit is reached: after the 200th match the size is no
        // longer below it.
        return found.size() < kSearchLimit;
    });
    return found;
}

// The kLargestCount largest plain files below `relative`, largest first.
Json largestInTree(const ConfinedFolder& box, const QString& relative, const QString& shown) {
    // Sizes are known only after the whole walk, so every plain file is collected before the
    // largest are picked.
    std::vector<std::pair<qint64, QString>> files;
    box.walk(relative, [&](const QString& below, const ConfinedEntry& entry) {
        if (entry.isFile())
            files.emplace_back(qint64(entry.status.st_size), joined(shown, below));
        return true;
    });
    // partial_sort must not be given a middle beyond the end: with 3 files, 3 are kept. Files of
    // equal size come in no fixed order.
    const auto kept = std::min(files.size(), kLargestCount);
    std::partial_sort(files.begin(), files.begin() + kept, files.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    Json largest = Json::array();
    for (size_t i = 0; i < kept; ++i)
        largest.push_back({{"path", u8(files[i].second)}, {"size", files[i].first}});
    return largest;
}

// The walk of "search", made outside the coroutine that runs it.
auto searchFor(QString keyword) {
    // The keyword is captured by value, because the walk runs later and on another thread.
    return [keyword](const ConfinedFolder& box, const QString& relative, const QString& shown) {
        return searchTree(box, relative, shown, keyword);
    };
}

}  // namespace

// A path argument: as the caller sees it ("shown", the text the replies carry) and as the path
// below the sandbox folder that the kernel opens inside it.
struct DeviceFiles::Target {
    // The argument unchanged, for the refusal that names it.
    QString given;
    QString shown;
    // Empty when the path is the sandbox folder itself.
    QString relative;
};

// Carries a failure as a value. An exception that left the pool function would reach the event
// loop wrapped by Qt, and the catch clauses in _deviceFile() could no longer tell its type.
struct DeviceFiles::WalkOutcome {
    Json found;
    std::exception_ptr error;
};

DeviceFiles::DeviceFiles(HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知 device_file 动作："), QStringLiteral("status")) {
    _fillActions();
}

void DeviceFiles::_fillActions() {
    // Wraps a plain member function as a coroutine for the action table. It has no await inside,
    // so the operation runs in one go on the event loop.
    const auto sync = [this](Operation operation) {
        return [this, operation](Json args) -> QCoro::Task<Json> { co_return (this->*operation)(args); };
    };
    // "move" and "rename" are one operation under different argument names. "new_name" is
    // therefore resolved as a path from the sandbox folder, not as a name beside the old file.
    _actions
        .on("status",
            [this](Json) -> QCoro::Task<Json> {
                co_return Json{{"access", "granted"},
                               {"roots", Json::array({u8(_root())})},
                               {"writable", _store.writable()}};
            })
        .on("request_access",
            [](Json) -> QCoro::Task<Json> {
                co_return Json{{"access", "granted"}, {"granted", true}};
            })
        .on("list", sync(&DeviceFiles::_list))
        .on("read", sync(&DeviceFiles::_read))
        .on("write", sync(&DeviceFiles::_write))
        .on("mkdir", sync(&DeviceFiles::_mkdir))
        .on("copy", sync(&DeviceFiles::_copy))
        .on("move", [this](Json args) -> QCoro::Task<Json> { co_return _move("from", "to", args); })
        .on("rename", [this](Json args) -> QCoro::Task<Json> { co_return _move("path", "new_name", args); })
        .on("delete", sync(&DeviceFiles::_delete))
        .on("search", [this](Json args) { return _search(std::move(args)); })
        .on("largest_files", [this](Json args) { return _largestFiles(std::move(args)); });
}

// The handler keeps `this`, so the object must outlive the use of the topic.
void DeviceFiles::registerTopics(TopicTable& topics) const {
    topics.add("device_file", [this](Json request) { return _deviceFile(std::move(request)); });
}

QCoro::Task<Json> DeviceFiles::_deviceFile(Json request) const {
    const QString action = _actions.actionOf(request);
    if (!_actions.handles(action))
        co_return _actions.unknown(action);
    // Arguments that are missing or not an object are replaced by an empty object, so the
    // operations can look up keys without checking the type.
    const Json given = valueAt(request, "args");
    const Json args = given.is_object() ? given : Json::object();
    Json reply;
    // Failures of direct operations and of walks on the pool both surface at this await. A
    // CheckRefusal gives the short error reply, any std::exception the longer one with the
    // action's name.
    try {
        Json data = co_await _actions.run(action, args);
        reply = {{"ok", true},
                 {"op", u8(action)},
                 {"data", std::move(data)},
                 {"error", ""},
                 {"needs_permission", false}};
    } catch (const CheckRefusal& refusal) {
        reply = BackendCore::_err(refusal.message);
    } catch (const std::exception& error) {
        reply = {{"ok", false}, {"op", u8(action)}, {"error", error.what()}, {"needs_permission", false}};
    }
    co_return reply;
}

QString DeviceFiles::_root() const {
    // The store made it; a shell command may have removed it since.
    const QString root = _store.sub(QStringLiteral("sandbox"));
    QDir().mkpath(root);
    return root;
}

DeviceFiles::Target DeviceFiles::_resolve(const QString& given) const {
    // Backslashes become slashes first, so the checks below see one kind of separator.
    const QString path = QString(given).replace('\\', '/');
    // Works on the text alone and is stricter than needed: a name such as "a..b" is refused as
    // well.
    if (path.contains(QLatin1String("..")))
        fail(outOfBounds(given));
    const QString root = _root();
    Target target{given, {}, {}};
    // The slash after the root matters: with root "/d/sandbox", the path "/d/sandbox2/x" must not
    // pass as one inside it.
    if (path == root || path.startsWith(root + "/")) {
        target.shown = path;
    } else {
        qsizetype slashes = 0;
        // Any other path is taken from the sandbox folder, even one with leading slashes:
        // "/notes/a.txt" means "notes/a.txt" in there.
        while (slashes < path.size() && path[slashes] == '/')
            ++slashes;
        target.shown = root + "/" + path.mid(slashes);
    }
    // Cuts off the root and the slash after it: with root "/d/sandbox", 10 characters long,
    // "/d/sandbox/notes/a.txt" loses 11 and leaves "notes/a.txt".
    target.relative = target.shown.mid(root.size() + 1);
    return target;
}

template <typename Use>
auto DeviceFiles::_confined(const Target& target, Use use) const {
    return confinedIn(_root(), target.given, use);
}

// Runs on the pool without access to the object: root, folder and walk come by value. Every
// exception is caught, so each one reaches _walkOnPool() through the outcome.
DeviceFiles::WalkOutcome DeviceFiles::_walkBelow(QString root, Target folder, TreeWalk walk) {
    WalkOutcome result;
    try {
        result.found = confinedIn(root, folder.given, [&](const ConfinedFolder& box) {
            return walk(box, folder.relative, folder.shown);
        });
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

// Whole-tree walks run on the thread pool: they touch nothing but the file system below the sandbox
// folder's descriptor. A refusal made there is raised again here, on the event loop.
QCoro::Task<Json> DeviceFiles::_walkOnPool(Target folder, TreeWalk walk) const {
    // _root() is evaluated here, before the job starts, so the folder is made on the event loop
    // and the worker gets only its path.
    const WalkOutcome outcome = co_await QtConcurrent::run(&DeviceFiles::_walkBelow, _root(), folder, walk);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.found;
}

// Resolves "path" and makes sure a folder is there, for the actions that list or walk one.
DeviceFiles::Target DeviceFiles::_existingFolder(const Json& args) const {
    Target folder = _resolve(textAt(args, "path"));
    const bool exists =
        _confined(folder, [&](const ConfinedFolder& box) { return isFolder(box.status(folder.relative)); });
    if (!exists)
        throw CheckRefusal{QStringLiteral("目录不存在：") + folder.shown};
    return folder;
}

Json DeviceFiles::_list(const Json& args) const {
    const Target folder = _existingFolder(args);
    const std::vector<ConfinedEntry> found =
        _confined(folder, [&](const ConfinedFolder& box) { return box.list(folder.relative); });
    Json entries = Json::array();
    for (const ConfinedEntry& entry : found) {
        // Only plain files report their size; folders and other entries show 0.
        entries.push_back({{"name", u8(entry.name)},
                           {"path", u8(joined(folder.shown, entry.name))},
                           {"is_directory", entry.isFolder()},
                           {"size", entry.isFile() ? qint64(entry.status.st_size) : 0},
                           {"modified", u8(modifiedText(entry.status))}});
    }
    return entries;
}

Json DeviceFiles::_read(const Json& args) const {
    const Target file = _resolve(textAt(args, "path"));
    const QByteArray bytes = _confined(file, [&](const ConfinedFolder& box) {
        const std::optional<struct stat> status = box.status(file.relative);
        // This refusal and the next pass through _confined() unchanged and give the plain error
        // reply.
        if (!isPlainFile(status))
            throw CheckRefusal{QStringLiteral("文件不存在：") + file.shown};
        // Checked before reading, so a large file costs no memory. A file of exactly the limit is
        // still read.
        if (status->st_size > kReadLimit)
            throw CheckRefusal{QStringLiteral("文件超过 1MB 读取上限")};
        return box.read(file.relative, kReadLimit);
    });
    // A file that grew after the size check is refused, not cut.
    if (bytes.size() > kReadLimit)
        throw CheckRefusal{QStringLiteral("文件超过 1MB 读取上限")};
    // Content that is not valid UTF-8 is refused as a whole; the caller never gets a text with
    // replaced characters that it might write back.
    const std::optional<QString> content = utf8TextOf(bytes);
    if (!content)
        fail(QStringLiteral("文件不是有效的 UTF-8 文本：") + file.shown);
    return {{"path", u8(file.shown)}, {"content", u8(*content)}};
}

Json DeviceFiles::_write(const Json& args) const {
    const Target file = _resolve(textAt(args, "path"));
    const qint64 written = _confined(file, [&](const ConfinedFolder& box) {
        // Caught inside the call, where the shown path and the system's reason can be joined into
        // one message.
        try {
            box.write(file.relative, textAt(args, "content").toUtf8());
        } catch (const std::system_error& error) {
            fail(QStringLiteral("写入失败：") + file.shown + "：" + systemText(error));
        }
        // Reports the size the file has after the write, in bytes and not in characters: "经"
        // counts as 3.
        return qint64(box.status(file.relative)->st_size);
    });
    return {{"path", u8(file.shown)}, {"written", written}};
}

Json DeviceFiles::_mkdir(const Json& args) const {
    const Target folder = _resolve(textAt(args, "path"));
    _confined(folder, [&](const ConfinedFolder& box) {
        // Names the requested folder in the error, whichever part of the path could not be made.
        try {
            box.makeFolders(folder.relative);
        } catch (const std::system_error& error) {
            fail(QStringLiteral("无法创建文件夹：") + folder.shown + "：" + systemText(error));
        }
    });
    return {{"path", u8(folder.shown)}};
}

Json DeviceFiles::_copy(const Json& args) const {
    const Target from = _resolve(textAt(args, "from"));
    const Target to = _resolve(textAt(args, "to"));
    // The result is not needed. The call makes a target path that leaves the sandbox fail here,
    // where the refusal names "to"; in the call below it would name "from".
    _confined(to, [&](const ConfinedFolder& box) { box.status(to.relative, false); });
    _confined(from, [&](const ConfinedFolder& box) {
        // Asks for a plain file, so a folder as the source gets the same answer as a missing one.
        if (!isPlainFile(box.status(from.relative)))
            fail(QStringLiteral("文件不存在：") + from.shown);
        try {
            box.copyFile(from.relative, to.relative);
        } catch (const std::system_error& error) {
            fail(QStringLiteral("复制失败：") + from.shown + " → " + to.shown + "：" + systemText(error));
        }
    });
    return {{"ok", true}};
}

Json DeviceFiles::_move(const char* fromKey, const char* toKey, const Json& args) const {
    // Renaming acts on the entries themselves: a link is moved, not what it points at.
    const Target from = _resolve(textAt(args, fromKey));
    const Target to = _resolve(textAt(args, toKey));
    // As in _copy(): looked up alone, so that a refusal names the destination and not the source.
    _confined(to, [&](const ConfinedFolder& box) { box.status(to.relative, false); });
    _confined(from, [&](const ConfinedFolder& box) {
        // Restricts moving and renaming to plain files; folders are turned down before anything is
        // changed.
        if (!isPlainFile(box.status(from.relative)))
            fail(QStringLiteral("文件不存在：") + from.shown);
        try {
            box.rename(from.relative, to.relative);
        } catch (const std::system_error& error) {
            fail(QStringLiteral("移动失败：") + from.shown + " → " + to.shown + "：" + systemText(error));
        }
    });
    return {{"ok", true}};
}

Json DeviceFiles::_delete(const Json& args) const {
    const Target target = _resolve(textAt(args, "path"));
    // Compares the cleaned path, so the sandbox folder is recognised in each spelling: an empty
    // path, "." and "./" all come out as ".". The "./" in front makes the empty one clean to the
    // same text.
    if (QDir::cleanPath(QStringLiteral("./") + target.relative) == QLatin1String("."))
        fail(QStringLiteral("沙箱根目录受保护，已拒绝删除"));
    _confined(target, [&](const ConfinedFolder& box) {
        // Asks only that an entry exists, not that it is a plain file as _copy() and _move() do.
        if (!box.status(target.relative, false))
            fail(QStringLiteral("文件不存在：") + target.shown);
        try {
            box.remove(target.relative);
        } catch (const std::system_error& error) {
            fail(QStringLiteral("删除失败：") + target.shown + "：" + systemText(error));
        }
    });
    return {{"deleted", u8(target.shown)}};
}

QCoro::Task<Json> DeviceFiles::_search(Json args) const {
    // Checked on the event loop before the walk starts, so a missing folder is refused without
    // using the pool.
    const Target folder = _existingFolder(args);
    // Lowered once here, as searchTree() expects.
    const QString keyword = textAt(args, "keyword").toLower();
    const TreeWalk search = searchFor(keyword);
    co_return co_await _walkOnPool(folder, search);
}

QCoro::Task<Json> DeviceFiles::_largestFiles(Json args) const {
    const Target folder = _existingFolder(args);
    // Needs no captured argument, so the plain function serves as the walk, where _search() must
    // first bind its keyword.
    const TreeWalk largest = largestInTree;
    co_return co_await _walkOnPool(folder, largest);
}

}  // namespace pavlune
