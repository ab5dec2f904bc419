#include "harness/files/device_files.h"

#include <qcoro/qcorofuture.h>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <stdexcept>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "harness/core/backend_core.h"
#include "harness/core/save_file.h"
#include "harness/core/time_util.h"
#include "harness/shell/sandbox_path.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

constexpr size_t kSearchLimit = 200;
constexpr size_t kLargestCount = 20;
constexpr auto kAllEntries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// A check of the action that failed: answered as the plain error reply, without "op".
struct CheckRefusal {
    QString message;
};

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(u8(message));
}

QString outOfBounds(const QString& given) {
    return QStringLiteral("路径越界被拒绝：") + given;
}

QString joined(const QString& folder, const QString& rest) {
    return folder.endsWith('/') ? folder + rest : folder + "/" + rest;
}

// A folder entry as the listing sees it, without following a link.
bool isFolder(const QFileInfo& info) {
    return info.isDir() && !info.isSymLink();
}

bool isPlainFile(const QFileInfo& info) {
    return info.isFile() && !info.isSymLink();
}

// The entry's own modification time: for a link that of the link, never of what it points at
// (which may lie outside the sandbox or not exist).
QString modifiedText(const QFileInfo& info) {
    QDateTime time = info.lastModified();
#ifdef Q_OS_UNIX
    struct stat status {};
    if (info.isSymLink() && ::lstat(QFile::encodeName(info.filePath()).constData(), &status) == 0)
        time = QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 +
                                              status.st_mtim.tv_nsec / 1000000);
#endif
    return time.toLocalTime().toString(Qt::ISODateWithMs);
}

// Every entry below `real` (links not followed into), in the file system's order, with the path it
// has under `shown`. `visit` answers false to stop the walk.
template <typename Visit>
void walk(const QString& real, const QString& shown, Visit visit) {
    QDirIterator it(real, kAllEntries, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString below = it.filePath().mid(real.size() + 1);
        if (!visit(it.fileInfo(), joined(shown, below)))
            return;
    }
}

// Entries whose shown path holds `keyword` (lower case), at most kSearchLimit. Whole-tree walks run
// on the thread pool: they touch nothing but the file system.
Json searchTree(QString real, QString shown, QString keyword) {
    Json found = Json::array();
    walk(real, shown, [&](const QFileInfo& entry, const QString& path) {
        if (path.toLower().contains(keyword))
            found.push_back({{"path", u8(path)}, {"is_directory", isFolder(entry)}});
        return found.size() < kSearchLimit;
    });
    return found;
}

// The kLargestCount largest plain files, largest first.
Json largestInTree(QString real, QString shown) {
    std::vector<std::pair<qint64, QString>> files;
    walk(real, shown, [&](const QFileInfo& entry, const QString& path) {
        if (isPlainFile(entry))
            files.emplace_back(entry.size(), path);
        return true;
    });
    const auto kept = std::min(files.size(), kLargestCount);
    std::partial_sort(files.begin(), files.begin() + kept, files.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    Json largest = Json::array();
    for (size_t i = 0; i < kept; ++i)
        largest.push_back({{"path", u8(files[i].second)}, {"size", files[i].first}});
    return largest;
}

}  // namespace

// A path argument: as the caller sees it ("shown", the text the replies carry) and the real path
// inside the sandbox folder that the operation acts on.
struct DeviceFiles::Target {
    QString shown;
    QString real;
};

DeviceFiles::DeviceFiles(HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知 device_file 动作："), QStringLiteral("status")) {
    _fillActions();
}

void DeviceFiles::_fillActions() {
    const auto sync = [this](Operation operation) {
        return [this, operation](Json args) -> QCoro::Task<Json> { co_return (this->*operation)(args); };
    };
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

void DeviceFiles::registerTopics(TopicTable& topics) const {
    topics.add("device_file", [this](Json request) { return _deviceFile(std::move(request)); });
}

QCoro::Task<Json> DeviceFiles::_deviceFile(Json request) const {
    const QString action = _actions.actionOf(request);
    if (!_actions.handles(action))
        co_return _actions.unknown(action);
    const Json given = valueAt(request, "args");
    const Json args = given.is_object() ? given : Json::object();
    Json reply;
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

DeviceFiles::Target DeviceFiles::_resolve(const QString& given, bool followLast) const {
    const QString path = QString(given).replace('\\', '/');
    if (path.contains(QLatin1String("..")))
        fail(outOfBounds(given));
    const QString root = _root();
    Target target;
    if (path == root || path.startsWith(root + "/")) {
        target.shown = path;
    } else {
        qsizetype slashes = 0;
        while (slashes < path.size() && path[slashes] == '/')
            ++slashes;
        target.shown = root + "/" + path.mid(slashes);
    }
    target.real = realPathInside(realFolder(root), target.shown, followLast);
    if (target.real.isEmpty())
        fail(outOfBounds(given));
    return target;
}

DeviceFiles::Target DeviceFiles::_existingFolder(const Json& args) const {
    Target folder = _resolve(textAt(args, "path"), true);
    if (!QFileInfo(folder.real).isDir())
        throw CheckRefusal{QStringLiteral("目录不存在：") + folder.shown};
    return folder;
}

Json DeviceFiles::_list(const Json& args) const {
    const Target folder = _existingFolder(args);
    Json entries = Json::array();
    for (const QFileInfo& entry : QDir(folder.real).entryInfoList(kAllEntries, QDir::NoSort)) {
        entries.push_back({{"name", u8(entry.fileName())},
                           {"path", u8(joined(folder.shown, entry.fileName()))},
                           {"is_directory", isFolder(entry)},
                           {"size", isPlainFile(entry) ? entry.size() : 0},
                           {"modified", u8(modifiedText(entry))}});
    }
    return entries;
}

Json DeviceFiles::_read(const Json& args) const {
    const Target file = _resolve(textAt(args, "path"), true);
    const QFileInfo info(file.real);
    if (!info.isFile())
        throw CheckRefusal{QStringLiteral("文件不存在：") + file.shown};
    if (info.size() > kReadLimit)
        throw CheckRefusal{QStringLiteral("文件超过 1MB 读取上限")};
    QFile in(file.real);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("读取失败：") + file.shown + "：" + in.errorString());
    // Read one byte past the limit: a file that grew after the size check is refused, not cut.
    const QByteArray bytes = in.read(kReadLimit + 1);
    if (bytes.size() > kReadLimit)
        throw CheckRefusal{QStringLiteral("文件超过 1MB 读取上限")};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString content = decoder.decode(bytes);
    if (decoder.hasError())
        fail(QStringLiteral("文件不是有效的 UTF-8 文本：") + file.shown);
    return {{"path", u8(file.shown)}, {"content", u8(content)}};
}

Json DeviceFiles::_write(const Json& args) const {
    const Target file = _resolve(textAt(args, "path"), true);
    if (!QDir().mkpath(QFileInfo(file.real).path()))
        fail(QStringLiteral("无法创建文件夹：") + QFileInfo(file.shown).path());
    // Through a synced sibling renamed over the file: a failed write leaves the old content.
    if (const QString failure = saveFileWhole(file.real, textAt(args, "content").toUtf8());
        !failure.isEmpty())
        fail(QStringLiteral("写入失败：") + file.shown + "：" + failure);
    return {{"path", u8(file.shown)}, {"written", QFileInfo(file.real).size()}};
}

Json DeviceFiles::_mkdir(const Json& args) const {
    const Target folder = _resolve(textAt(args, "path"), true);
    if (!QDir().mkpath(folder.real))
        fail(QStringLiteral("无法创建文件夹：") + folder.shown);
    return {{"path", u8(folder.shown)}};
}

Json DeviceFiles::_copy(const Json& args) const {
    const Target from = _resolve(textAt(args, "from"), true);
    const Target to = _resolve(textAt(args, "to"), true);
    if (!QFileInfo(from.real).isFile())
        fail(QStringLiteral("文件不存在：") + from.shown);
    // Copied beside the target first and renamed over it, so a failed copy leaves the old file.
    const QString part = QFileInfo(to.real).path() + "/.pavlune-copy-" + QString::number(nowMicros());
    if (!QFile::copy(from.real, part))
        fail(QStringLiteral("复制失败：") + from.shown + " → " + to.shown);
    std::error_code error;
    std::filesystem::rename(fsPath(part), fsPath(to.real), error);
    if (error) {
        QFile::remove(part);
        fail(QStringLiteral("复制失败：") + from.shown + " → " + to.shown + "：" +
             QString::fromLocal8Bit(error.message()));
    }
    return {{"ok", true}};
}

Json DeviceFiles::_move(const char* fromKey, const char* toKey, const Json& args) const {
    // Renaming acts on the entries themselves: a link is moved, not what it points at.
    const Target from = _resolve(textAt(args, fromKey), false);
    const Target to = _resolve(textAt(args, toKey), false);
    if (!QFileInfo(from.real).isFile())
        fail(QStringLiteral("文件不存在：") + from.shown);
    std::error_code error;
    std::filesystem::rename(fsPath(from.real), fsPath(to.real), error);
    if (error)
        fail(QStringLiteral("移动失败：") + from.shown + " → " + to.shown + "：" +
             QString::fromLocal8Bit(error.message()));
    return {{"ok", true}};
}

Json DeviceFiles::_delete(const Json& args) const {
    const Target target = _resolve(textAt(args, "path"), false);
    if (target.real == realFolder(_root()))
        fail(QStringLiteral("沙箱根目录受保护，已拒绝删除"));
    const QFileInfo info(target.real);
    bool removed = false;
    if (isFolder(info))
        removed = QDir(target.real).removeRecursively();
    else if (info.exists() || info.isSymLink())
        removed = QFile::remove(target.real);
    else
        fail(QStringLiteral("文件不存在：") + target.shown);
    if (!removed)
        fail(QStringLiteral("删除失败：") + target.shown);
    return {{"deleted", u8(target.shown)}};
}

QCoro::Task<Json> DeviceFiles::_search(Json args) const {
    const Target folder = _existingFolder(args);
    co_return co_await QtConcurrent::run(searchTree, folder.real, folder.shown,
                                         textAt(args, "keyword").toLower());
}

QCoro::Task<Json> DeviceFiles::_largestFiles(Json args) const {
    const Target folder = _existingFolder(args);
    co_return co_await QtConcurrent::run(largestInTree, folder.real, folder.shown);
}

}  // namespace pavlune
