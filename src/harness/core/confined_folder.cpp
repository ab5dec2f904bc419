#include "harness/core/confined_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <cerrno>
#include <system_error>

namespace pavlune {

const char* const ConfinementError::kUnsupportedText =
    "系统不支持受限打开（openat2，需 Linux 5.6 及以上），已拒绝文件操作";

namespace {

// How deep walks go and deletions recurse; each level holds one open folder.
constexpr int kDepthLimit = 200;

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

void writeAll(int fd, const char* data, qint64 size, const QString& path) {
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

ConfinedFolder::ConfinedFolder(const QString& root)
    : _root(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (_root.get() < 0)
        failWith(errno, root);
}

FileHandle ConfinedFolder::open(const QString& path, int flags, mode_t mode) const {
    const int fd = openBeneath(_root.get(), encoded(piecesOf(path)), flags, mode);
    if (fd < 0)
        failOpen(errno, path);
    return FileHandle(fd);
}

FileHandle ConfinedFolder::_folder(const QString& path) const {
    return open(path, O_PATH | O_DIRECTORY);
}

ConfinedFolder::Parent ConfinedFolder::_parentOf(const QString& path) const {
    QStringList pieces = piecesOf(path);
    if (pieces.isEmpty())
        return {_folder(QString()), QByteArray(), path};
    const QString last = pieces.takeLast();
    if (last == QLatin1String(".."))
        throw ConfinementError("路径越界被拒绝", false);
    return {_folder(pieces.join('/')), QFile::encodeName(last), path};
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

QByteArray ConfinedFolder::read(const QString& path, qint64 limit) const {
    const FileHandle file = open(path, O_RDONLY);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        failWith(errno, path);
    if (!S_ISREG(status.st_mode))
        failWith(EISDIR, path);
    QByteArray bytes;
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

void ConfinedFolder::_replace(const Parent& parent, const std::function<void(int)>& fill) const {
    if (parent.name.isEmpty())
        failWith(EISDIR, parent.path);
    struct stat old {};
    const bool existed =
        ::fstatat(parent.folder.get(), parent.name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISLNK(old.st_mode)) {
        // Written through the link in place; the kernel keeps the link's target inside the folder.
        const FileHandle out = open(parent.path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        fill(out.get());
        if (::fsync(out.get()) != 0)
            failWith(errno, parent.path);
        return;
    }
    const QByteArray temporary =
        ".pavlune-write-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const FileHandle out(::openat(parent.folder.get(), temporary.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0)
        failWith(errno, parent.path);
    try {
        if (existed && S_ISREG(old.st_mode) && ::fchmod(out.get(), old.st_mode & 07777) != 0)
            failWith(errno, parent.path);
        fill(out.get());
        if (::fsync(out.get()) != 0)
            failWith(errno, parent.path);
        if (::renameat(parent.folder.get(), temporary.constData(), parent.folder.get(),
                       parent.name.constData()) != 0)
            failWith(errno, parent.path);
    } catch (...) {
        ::unlinkat(parent.folder.get(), temporary.constData(), 0);
        throw;
    }
}

void ConfinedFolder::write(const QString& path, const QByteArray& bytes) const {
    QStringList folders = piecesOf(path);
    if (!folders.isEmpty())
        folders.removeLast();
    makeFolders(folders.join('/'));
    _replace(_parentOf(path), [&](int fd) { writeAll(fd, bytes.constData(), bytes.size(), path); });
}

void ConfinedFolder::copyFile(const QString& from, const QString& to) const {
    const FileHandle source = open(from, O_RDONLY);
    struct stat status {};
    if (::fstat(source.get(), &status) != 0)
        failWith(errno, from);
    if (!S_ISREG(status.st_mode))
        failWith(EISDIR, from);
    _replace(_parentOf(to), [&](int out) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failWith(errno, from);
            if (got == 0)
                return;
            writeAll(out, buffer, got, to);
        }
    });
}

void ConfinedFolder::makeFolders(const QString& path) const {
    const QStringList pieces = piecesOf(path);
    for (qsizetype count = 1; count <= pieces.size(); ++count) {
        const QStringList prefix = pieces.first(count);
        const int fd = openBeneath(_root.get(), encoded(prefix), O_PATH | O_DIRECTORY, 0);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (errno != ENOENT)
            failOpen(errno, path);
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
