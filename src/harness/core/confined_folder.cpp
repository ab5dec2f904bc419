#include "harness/core/confined_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace pavlune {

const char* const ConfinementError::kUnsupportedText =
    "系统不支持受限打开（openat2，需 Linux 5.6 及以上），已拒绝文件操作";

const char* const HardLinkError::kText = "文件另有硬链接，可能是目录之外的文件，已拒绝读取";

namespace {

// How deep walks go and deletions recurse; each level holds one open folder.
constexpr int kDepthLimit = 200;

// Links followed on one path before it counts as a loop, as the kernel counts them.
constexpr int kLinkLimit = 40;

[[noreturn]] void failWith(int error, const QString& path) {
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

// Turns the answers that mean "not inside the folder" into a ConfinementError.
void refuseEscapes(int error) {
    if (error == ENOSYS)
        throw ConfinementError(ConfinementError::kUnsupportedText, true);
    if (error == EXDEV || error == ELOOP)
        throw ConfinementError("路径越界被拒绝", false);
}

[[noreturn]] void failOpen(int error, const QString& path) {
    refuseEscapes(error);
    failWith(error, path);
}

QStringList piecesOf(const QString& path) {
    QStringList pieces = path.split('/', Qt::SkipEmptyParts);
    pieces.removeAll(QStringLiteral("."));
    return pieces;
}

QByteArray encoded(const QStringList& pieces) {
    return pieces.isEmpty() ? QByteArray(".") : QFile::encodeName(pieces.join('/'));
}

// openat2 below `dir`; -1 with errno on failure.
int openBeneath(int dir, const QByteArray& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = quint64(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dir, path.constData(), &how, sizeof how);
        if (fd >= 0)
            return int(fd);
        // A rename elsewhere during a ".." step makes the kernel unsure that the path stays inside;
        // it says so with EAGAIN, and asking again settles it.
        if (errno != EAGAIN || attempt == 16)
            return -1;
    }
}

}  // namespace

void writeFully(int fd, const char* data, qint64 size, const QString& path) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failWith(errno, path);
        }
        data += written;
        size -= written;
    }
}

namespace {

// What a temporary's name adds to the name it replaces: ".tmp-" and a random 64-bit number in 13
// base-36 digits (the most it takes), so that leftovers are told apart from other files.
constexpr qsizetype kTemporaryDigits = 13;
const QByteArray kTemporaryMark = ".tmp-";

// A name of its own beside `name` for every write, so that two writers never share a temporary.
QByteArray temporaryNameFor(const QByteArray& name) {
    return name + kTemporaryMark +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36).rightJustified(kTemporaryDigits, '0');
}

// Renames the written and synced `temporary` over `name` in `folder`, then syncs the folder: without
// that the rename may still be lost at a power cut, leaving the old file after a write that was
// reported done. A failed rename removes the temporary. `shown` names the temporary in errors.
void putInPlace(int folder, const QByteArray& temporary, const QByteArray& name, const QString& shown) {
    if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        throw ReplaceError(error, ReplaceError::Step::Rename, shown);
    }
    if (::fsync(folder) != 0)
        throw ReplaceError(errno, ReplaceError::Step::SyncFolder, shown);
}

void removeTree(int parent, const QByteArray& name, int depth, const QString& path) {
    if (depth > kDepthLimit)
        failWith(ELOOP, path);
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failWith(errno, path);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        failWith(errno, path);
    }
    std::vector<QByteArray> children;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray child(entry->d_name);
        if (child != "." && child != "..")
            children.push_back(child);
    }
    try {
        for (const QByteArray& child : children) {
            struct stat status {};
            if (::fstatat(::dirfd(dir), child.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(status.st_mode))
                removeTree(::dirfd(dir), child, depth + 1, path);
            else if (::unlinkat(::dirfd(dir), child.constData(), 0) != 0 && errno != ENOENT)
                failWith(errno, path);
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0)
        failWith(errno, path);
}

}  // namespace

bool ConfinedFolder::isReplacementTemporary(const QString& name) {
    const QByteArray encodedName = QFile::encodeName(name);
    const qsizetype mark = encodedName.size() - kTemporaryDigits - kTemporaryMark.size();
    if (mark < 1 || encodedName.indexOf('/') >= 0 || encodedName.mid(mark, kTemporaryMark.size()) != kTemporaryMark)
        return false;
    const QByteArray digits = encodedName.right(kTemporaryDigits);
    const bool lowerBase36 = std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    });
    bool fits = false;
    digits.toULongLong(&fits, 36);
    return lowerBase36 && fits;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (_fd >= 0)
        ::close(_fd);
}

int FileHandle::release() {
    const int fd = _fd;
    _fd = -1;
    return fd;
}

// The folder that holds an entry, and the entry's name in it (empty for the folder itself).
struct ConfinedFolder::Parent {
    FileHandle folder;
    QByteArray name;
    QString path;
};

ConfinedFolder::ConfinedFolder(const QString& root, AbsoluteLinks absoluteLinks)
    : _root(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      _absoluteLinks(absoluteLinks) {
    if (_root.get() < 0)
        failWith(errno, root);
    if (absoluteLinks == AbsoluteLinks::FollowedWhenInside) {
        const QFileInfo info(root);
        _rootPaths.push_back(piecesOf(QDir::cleanPath(info.absoluteFilePath())));
        const QString real = info.canonicalFilePath();
        if (!real.isEmpty())
            _rootPaths.push_back(piecesOf(real));
    }
}

ConfinedFolder ConfinedFolder::folder(const QString& path) const {
    ConfinedFolder inner(open(path, O_PATH | O_DIRECTORY), _absoluteLinks);
    if (_absoluteLinks == AbsoluteLinks::FollowedWhenInside) {
        for (const QStringList& root : _rootPaths)
            inner._rootPaths.push_back(root + piecesOf(path));
        // The path may pass through links inside: the folder's own path is what the kernel opened.
        const QString real = QFileInfo("/proc/self/fd/" + QString::number(inner._root.get())).symLinkTarget();
        if (!real.isEmpty())
            inner._rootPaths.push_back(piecesOf(real));
    }
    return inner;
}

FileHandle ConfinedFolder::open(const QString& path, int flags, mode_t mode) const {
    int fd = openBeneath(_root.get(), encoded(piecesOf(path)), flags, mode);
    // The kernel answers EXDEV for an absolute link too; one that names a place inside is followed
    // by reading the links on the way here.
    if (fd < 0 && errno == EXDEV && _absoluteLinks == AbsoluteLinks::FollowedWhenInside)
        fd = openBeneath(_root.get(), encoded(_withoutLinks(path, (flags & O_NOFOLLOW) == 0)), flags, mode);
    if (fd < 0)
        failOpen(errno, path);
    return FileHandle(fd);
}

FileHandle ConfinedFolder::_folder(const QString& path) const {
    return open(path, O_PATH | O_DIRECTORY);
}

ConfinedFolder::Parent ConfinedFolder::_parentOf(const QString& path, int flags) const {
    QStringList pieces = piecesOf(path);
    if (pieces.isEmpty())
        return {open(QString(), flags | O_DIRECTORY), QByteArray(), path};
    const QString last = pieces.takeLast();
    if (last == QLatin1String(".."))
        throw ConfinementError("路径越界被拒绝", false);
    return {open(pieces.join('/'), flags | O_DIRECTORY), QFile::encodeName(last), path};
}

// `path` with every link on it replaced by what the link names, read through descriptors below the
// folder, so that the kernel meets no link when it opens the result. What is not there yet is kept
// as it is written.
QStringList ConfinedFolder::_withoutLinks(const QString& path, bool followLast) const {
    QStringList ahead = piecesOf(path);
    QStringList done;
    int links = 0;
    while (!ahead.isEmpty()) {
        const QString piece = ahead.takeFirst();
        if (piece == QLatin1String("..")) {
            // What is done holds no link, so going up is dropping its last piece.
            if (done.isEmpty())
                throw ConfinementError("路径越界被拒绝", false);
            done.removeLast();
            continue;
        }
        if (ahead.isEmpty() && !followLast) {
            done << piece;
            break;
        }
        const int fd = openBeneath(_root.get(), encoded(done), O_PATH | O_DIRECTORY, 0);
        if (fd < 0)
            failOpen(errno, path);
        const FileHandle folder(fd);
        char target[PATH_MAX];
        const ssize_t length =
            ::readlinkat(folder.get(), QFile::encodeName(piece).constData(), target, sizeof target);
        if (length < 0) {
            if (errno != EINVAL && errno != ENOENT)
                failWith(errno, path);
            done << piece;
            continue;
        }
        if (++links > kLinkLimit)
            throw ConfinementError("路径越界被拒绝", false);
        const QString text = QFile::decodeName(QByteArray(target, length));
        if (text.startsWith('/')) {
            ahead = _insideRoot(text) + ahead;
            done.clear();
        } else {
            ahead = piecesOf(text) + ahead;
        }
    }
    return done;
}

// The pieces of the absolute link text `target` below the folder; refused unless it starts with
// the folder's path and absolute links inside are followed.
QStringList ConfinedFolder::_insideRoot(const QString& target) const {
    const QStringList pieces = piecesOf(target);
    for (const QStringList& root : _rootPaths) {
        if (pieces.size() >= root.size() && std::equal(root.begin(), root.end(), pieces.begin()))
            return pieces.mid(root.size());
    }
    throw ConfinementError("路径越界被拒绝", false);
}

std::optional<struct stat> ConfinedFolder::status(const QString& path, bool followLast) const {
    struct stat status {};
    try {
        if (followLast) {
            const FileHandle entry = open(path, O_PATH);
            if (::fstat(entry.get(), &status) != 0)
                failWith(errno, path);
            return status;
        }
        const Parent parent = _parentOf(path);
        const int done = parent.name.isEmpty() ? ::fstat(parent.folder.get(), &status)
                                               : ::fstatat(parent.folder.get(), parent.name.constData(),
                                                           &status, AT_SYMLINK_NOFOLLOW);
        if (done != 0)
            failWith(errno, path);
        return status;
    } catch (const std::system_error& error) {
        if (error.code().value() == ENOENT || error.code().value() == ENOTDIR)
            return std::nullopt;
        throw;
    }
}

QByteArray ConfinedFolder::read(const QString& path, qint64 limit, HardLinks hardLinks) const {
    struct stat status {};
    return read(path, limit, status, hardLinks);
}

QByteArray ConfinedFolder::read(const QString& path, qint64 limit, struct stat& status,
                                HardLinks hardLinks) const {
    // Without O_NONBLOCK opening a FIFO waits for a writer that may never come; the flag does
    // nothing to the reads of a plain file, the only kind read on.
    const FileHandle file = open(path, O_RDONLY | O_NONBLOCK);
    if (::fstat(file.get(), &status) != 0)
        failWith(errno, path);
    if (!S_ISREG(status.st_mode))
        failWith(EISDIR, path);
    // Counted on the descriptor that is read: the count of the file whose bytes come back.
    if (hardLinks == HardLinks::Refused && status.st_nlink > 1)
        throw HardLinkError();
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(status.st_size, limit) + 1));
    char buffer[64 * 1024];
    while (bytes.size() <= limit) {
        const ssize_t got =
            ::read(file.get(), buffer, size_t(std::min<qint64>(sizeof buffer, limit + 1 - bytes.size())));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failWith(errno, path);
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

struct stat ConfinedFolder::replace(const QString& path, const Fill& fill) const {
    Parent parent = _parentOf(path, O_RDONLY);
    if (parent.name.isEmpty())
        failWith(EISDIR, path);
    struct stat old {};
    if (::fstatat(parent.folder.get(), parent.name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(old.st_mode)) {
        // The link stays a link; the file it names, inside the folder, is what gets replaced.
        parent = _parentOf(_withoutLinks(path, true).join('/'), O_RDONLY);
        if (parent.name.isEmpty())
            failWith(EISDIR, path);
    }
    return replaceEntry(parent.folder.get(), parent.name, fill, parent.path);
}

struct stat replaceEntry(int folder, const QByteArray& name, const ConfinedFolder::Fill& fill,
                         const QString& path) {
    struct stat old {};
    const bool existed = ::fstatat(folder, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    QByteArray temporary;
    FileHandle out;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        temporary = temporaryNameFor(name);
        const int fd = ::openat(folder, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd < 0 ? errno : 0;
        out = FileHandle(fd);
    }
    // The temporary in place of the entry's own name.
    QStringList shown = piecesOf(path);
    if (!shown.isEmpty())
        shown.removeLast();
    shown.append(QFile::decodeName(temporary));
    if (error != 0)
        throw ReplaceError(error, ReplaceError::Step::CreateTemporary, shown.join('/'));
    struct stat written {};
    try {
        if (existed && S_ISREG(old.st_mode) && ::fchmod(out.get(), old.st_mode & 07777) != 0)
            throw ReplaceError(errno, ReplaceError::Step::Write, shown.join('/'));
        try {
            fill(out.get());
        } catch (const ReplaceError&) {
            throw;
        } catch (const std::system_error& failure) {
            throw ReplaceError(failure.code().value(), ReplaceError::Step::Write, shown.join('/'));
        }
        if (::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0)
            throw ReplaceError(errno, ReplaceError::Step::Write, shown.join('/'));
    } catch (...) {
        ::unlinkat(folder, temporary.constData(), 0);
        throw;
    }
    putInPlace(folder, temporary, name, shown.join('/'));
    return written;
}

struct stat ConfinedFolder::replace(const QString& path, const QByteArray& bytes) const {
    return replace(path, [&](int fd) { writeFully(fd, bytes.constData(), bytes.size(), path); });
}

struct stat ConfinedFolder::write(const QString& path, const QByteArray& bytes) const {
    QStringList folders = piecesOf(path);
    if (!folders.isEmpty())
        folders.removeLast();
    makeFolders(folders.join('/'));
    return replace(path, bytes);
}

void ConfinedFolder::copyFile(const QString& from, const QString& to) const {
    const FileHandle source = open(from, O_RDONLY);
    struct stat status {};
    if (::fstat(source.get(), &status) != 0)
        failWith(errno, from);
    if (!S_ISREG(status.st_mode))
        failWith(EISDIR, from);
    replace(to, [&](int out) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failWith(errno, from);
            if (got == 0)
                return;
            writeFully(out, buffer, got, to);
        }
    });
}

void ConfinedFolder::makeFolders(const QString& path) const {
    const QStringList pieces = piecesOf(path);
    for (qsizetype count = 1; count <= pieces.size(); ++count) {
        const QStringList prefix = pieces.first(count);
        try {
            _folder(prefix.join('/'));
            continue;
        } catch (const std::system_error& error) {
            if (error.code().value() != ENOENT)
                throw;
        }
        const FileHandle parent = _folder(pieces.first(count - 1).join('/'));
        if (::mkdirat(parent.get(), QFile::encodeName(prefix.last()).constData(), 0777) != 0 &&
            errno != EEXIST)
            failWith(errno, path);
        _folder(prefix.join('/'));  // what was made (or raced in) must be a folder inside
    }
}

void ConfinedFolder::touch(const QString& path) const {
    if (status(path, false))
        return;
    QStringList folders = piecesOf(path);
    if (!folders.isEmpty())
        folders.removeLast();
    makeFolders(folders.join('/'));
    open(path, O_WRONLY | O_CREAT, 0666);
}

std::vector<ConfinedEntry> ConfinedFolder::list(const QString& path) const {
    std::vector<ConfinedEntry> entries;
    _walk(path, 1, [&](const QString&, const ConfinedEntry& entry) {
        entries.push_back(entry);
        return true;
    });
    return entries;
}

void ConfinedFolder::walk(const QString& path, const Visit& visit) const {
    _walk(path, kDepthLimit, visit);
}

void ConfinedFolder::_walk(const QString& path, int depthLimit, const Visit& visit) const {
    struct Level {
        DIR* dir;
        QString prefix;
    };
    std::vector<Level> levels;
    const auto closeAll = [&] {
        for (const Level& level : levels)
            ::closedir(level.dir);
        levels.clear();
    };
    FileHandle top = open(path, O_RDONLY | O_DIRECTORY);
    DIR* first = ::fdopendir(top.get());
    if (!first)
        failWith(errno, path);
    top.release();
    levels.push_back({first, QString()});
    try {
        while (!levels.empty()) {
            DIR* dir = levels.back().dir;
            const QString prefix = levels.back().prefix;
            const dirent* found = ::readdir(dir);
            if (!found) {
                ::closedir(dir);
                levels.pop_back();
                continue;
            }
            const QByteArray name(found->d_name);
            if (name == "." || name == "..")
                continue;
            ConfinedEntry entry;
            entry.name = QFile::decodeName(name);
            if (::fstatat(::dirfd(dir), name.constData(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone since the folder was read
            const QString below = prefix.isEmpty() ? entry.name : prefix + "/" + entry.name;
            if (!visit(below, entry))
                break;
            if (!entry.isFolder() || int(levels.size()) >= depthLimit)
                continue;
            const int fd =
                ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* child = fd < 0 ? nullptr : ::fdopendir(fd);
            if (!child) {
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            levels.push_back({child, below});
        }
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
}

void ConfinedFolder::rename(const QString& from, const QString& to) const {
    const Parent source = _parentOf(from);
    const Parent target = _parentOf(to);
    if (source.name.isEmpty() || target.name.isEmpty())
        failWith(EBUSY, source.name.isEmpty() ? from : to);
    if (::renameat(source.folder.get(), source.name.constData(), target.folder.get(),
                   target.name.constData()) != 0)
        failWith(errno, from);
}

void ConfinedFolder::remove(const QString& path) const {
    const Parent parent = _parentOf(path);
    if (parent.name.isEmpty())
        failWith(EBUSY, path);
    struct stat status {};
    if (::fstatat(parent.folder.get(), parent.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        failWith(errno, path);
    if (S_ISDIR(status.st_mode))
        removeTree(parent.folder.get(), parent.name, 0, path);
    else if (::unlinkat(parent.folder.get(), parent.name.constData(), 0) != 0)
        failWith(errno, path);
}

}  // namespace pavlune
