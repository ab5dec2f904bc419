#include "harness/proot_sandbox/userland_unpacker.h"

#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "harness/core/error_text.h"
#include "harness/proot_sandbox/archive_library.h"

namespace pavlune {

namespace {

constexpr size_t kReadBlock = 64 * 1024;
// Folders are made open to their owner while their contents go in; their own modes come last.
constexpr mode_t kFolderMode = 0755;

// Carries the worker's progress to the thread that waits for it. Calls posted to it are dropped
// once it is gone.
class ProgressRelay : public QObject {
public:
    explicit ProgressRelay(UserlandUnpacker::Progress progress) : _progress(std::move(progress)) {}

    // Called on the worker thread.
    void post(qint64 read, qint64 size) {
        QMetaObject::invokeMethod(
            this, [this, read, size] { _progress(read, size); }, Qt::QueuedConnection);
    }

private:
    UserlandUnpacker::Progress _progress;
};

struct ReaderDeleter {
    decltype(ArchiveLibrary::readFree) free;
    void operator()(archive* a) const { free(a); }
};

QString errorOf(const ArchiveLibrary& library, archive* a) {
    const char* text = library.errorString(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("未知错误");
}

// A failure of the disk itself, after which no entry can be written.
bool diskGaveOut(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EFBIG;
}

[[noreturn]] void failDisk(int error) {
    throw StateError(QStringLiteral("解包失败：") + QString::fromLocal8Bit(std::strerror(error)));
}

// Ends the unpacking when the disk gave out; any other failure only skips the entry.
bool skipped(int error) {
    if (diskGaveOut(error))
        failDisk(error);
    return false;
}

struct Times {
    timespec modified{0, UTIME_OMIT};

    static Times of(const ArchiveLibrary& library, archive_entry* entry) {
        Times times;
        if (library.mtimeIsSet(entry))
            times.modified = {library.mtime(entry), library.mtimeNsec(entry)};
        return times;
    }
    // Access and modification times for futimens: the access time is left as it is.
    std::array<timespec, 2> pair() const { return {timespec{0, UTIME_OMIT}, modified}; }
};

// The folder `pieces` below `root`, each piece opened without following a link, the missing
// ones made; an invalid handle when a link or something else than a folder is on the way.
FileHandle openFolder(int root, const QStringList& pieces, bool create) {
    FileHandle current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const QString& piece : pieces) {
        const QByteArray name = QFile::encodeName(piece);
        int fd = ::openat(current.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name.constData(), kFolderMode) != 0 && errno != EEXIST) {
                skipped(errno);
                return FileHandle();
            }
            fd = ::openat(current.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            return FileHandle();
        current = FileHandle(fd);
    }
    return current;
}

// A folder entry whose mode and time are set once everything inside it is written.
struct FolderEntry {
    QString name;
    mode_t mode;
    Times times;
};

// One pass over the archive on the worker thread. Every entry is made relative to the folder's
// descriptor, a piece at a time, without following a link.
class Extraction {
public:
    Extraction(QString archivePath, int root, ProgressRelay* relay)
        : _archivePath(std::move(archivePath)),
          _root(root),
          _relay(relay),
          _library(ArchiveLibrary::system()),
          _reader(nullptr, ReaderDeleter{_library.readFree}) {}

    void run() {
        _size = QFileInfo(_archivePath).size();
        _reader.reset(_library.readNew());
        _library.supportFilterGzip(_reader.get());
        _library.supportFormatTar(_reader.get());
        if (_library.openFilename(_reader.get(), QFile::encodeName(_archivePath).constData(), kReadBlock) !=
            ARCHIVE_OK) {
            throw StateError(QStringLiteral("无法读取归档：") + errorOf(_library, _reader.get()));
        }
        archive_entry* entry = nullptr;
        while (true) {
            const int status = _library.nextHeader(_reader.get(), &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                throw StateError(QStringLiteral("归档损坏：") + errorOf(_library, _reader.get()));
            write(entry);
            report();
        }
        finishFolders();
        report();
    }

private:
    void write(archive_entry* entry) {
        const char* raw = _library.pathnameUtf8(entry);
        const QString name =
            UserlandUnpacker::cleanName(QString::fromUtf8(raw ? raw : _library.pathname(entry)));
        const char* linkRaw = _library.hardlinkUtf8(entry);
        const bool hardLink = linkRaw || _library.hardlink(entry);
        const mode_t type = _library.filetype(entry);
        if (name.isEmpty() || !(hardLink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK))
            return;
        QStringList pieces = name.split(QLatin1Char('/'));
        const QByteArray leaf = QFile::encodeName(pieces.takeLast());
        const FileHandle parent = openFolder(_root, pieces, true);
        if (parent.get() < 0)
            return;
        const mode_t mode = _library.perm(entry) & 01777;
        if (type == AE_IFDIR && !hardLink) {
            if (makeFolder(parent.get(), leaf))
                _folders.push_back({name, mode, Times::of(_library, entry)});
            return;
        }
        _files.remove(name);
        if (!clearPlace(parent.get(), leaf))
            return;
        if (type == AE_IFLNK && !hardLink) {
            const char* target = _library.symlink(entry);
            if (target && ::symlinkat(target, parent.get(), leaf.constData()) != 0)
                skipped(errno);
            return;
        }
        const QString source =
            hardLink
                ? UserlandUnpacker::cleanName(QString::fromUtf8(linkRaw ? linkRaw : _library.hardlink(entry)))
                : QString();
        if (writeFile(parent.get(), leaf, mode, Times::of(_library, entry), source))
            _files.insert(name);
    }

    // Makes the folder `leaf` unless one is there; false when something else stands in its place.
    static bool makeFolder(int parent, const QByteArray& leaf) {
        if (::mkdirat(parent, leaf.constData(), kFolderMode) == 0)
            return true;
        if (errno != EEXIST)
            return skipped(errno);
        struct stat status {};
        return ::fstatat(parent, leaf.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }

    // Removes what stands at `leaf` (a link as a link) unless it is a folder, which is kept.
    static bool clearPlace(int parent, const QByteArray& leaf) {
        struct stat status {};
        if (::fstatat(parent, leaf.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        if (S_ISDIR(status.st_mode))
            return false;
        return ::unlinkat(parent, leaf.constData(), 0) == 0 || skipped(errno);
    }

    // The regular file unpacked before as `name`, reached through no link; invalid when there is none.
    FileHandle unpackedFile(const QString& name) const {
        if (name.isEmpty() || !_files.contains(name))
            return FileHandle();
        QStringList pieces = name.split(QLatin1Char('/'));
        const QByteArray leaf = QFile::encodeName(pieces.takeLast());
        const FileHandle parent = openFolder(_root, pieces, false);
        if (parent.get() < 0)
            return FileHandle();
        FileHandle file(::openat(parent.get(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return FileHandle();
        return file;
    }

    // Writes a regular file: a hard link's copy of the file `source` unpacked before, else the
    // entry's own data.
    bool writeFile(int parent, const QByteArray& leaf, mode_t mode, const Times& times, const QString& source) {
        const FileHandle out(
            ::openat(parent, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0)
            return skipped(errno);
        const FileHandle original = unpackedFile(source);
        if (original.get() >= 0)
            copyFile(original.get(), out.get());
        else
            copyData(out.get());
        const auto modified = times.pair();
        if (::fchmod(out.get(), mode) != 0 || ::futimens(out.get(), modified.data()) != 0)
            return skipped(errno);
        return true;
    }

    static void writeAt(int fd, const char* data, size_t length, off_t offset) {
        while (length > 0) {
            const ssize_t written = ::pwrite(fd, data, length, offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                failDisk(written < 0 ? errno : ENOSPC);
            data += written;
            length -= size_t(written);
            offset += written;
        }
    }

    void copyData(int out) {
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        la_int64_t end = 0;
        while (true) {
            const int status = _library.dataBlock(_reader.get(), &block, &length, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                throw StateError(QStringLiteral("归档损坏：") + errorOf(_library, _reader.get()));
            writeAt(out, static_cast<const char*>(block), length, off_t(offset));
            end = std::max<la_int64_t>(end, offset + la_int64_t(length));
            report();
        }
        // A sparse file's hole at its end has no block of its own.
        struct stat status {};
        if (::fstat(out, &status) == 0 && status.st_size < end && ::ftruncate(out, off_t(end)) != 0)
            failDisk(errno);
    }

    static void copyFile(int from, int out) {
        std::vector<char> block(kReadBlock);
        off_t offset = 0;
        while (true) {
            const ssize_t got = ::read(from, block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failDisk(errno);
            if (got == 0)
                return;
            writeAt(out, block.data(), size_t(got), offset);
            offset += got;
        }
    }

    // Folder modes and times, set after their contents, the deepest first.
    void finishFolders() {
        for (auto it = _folders.rbegin(); it != _folders.rend(); ++it) {
            QStringList pieces = it->name.split(QLatin1Char('/'));
            const QByteArray leaf = QFile::encodeName(pieces.takeLast());
            const FileHandle parent = openFolder(_root, pieces, false);
            if (parent.get() < 0)
                continue;
            const FileHandle folder(
                ::openat(parent.get(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder.get() < 0)
                continue;
            const auto modified = it->times.pair();
            ::fchmod(folder.get(), it->mode);
            ::futimens(folder.get(), modified.data());
        }
    }

    void report() {
        const qint64 read = _library.filterBytes(_reader.get(), -1);
        if (read == _reported)
            return;
        _reported = read;
        _relay->post(std::min(read, _size), _size);
    }

    QString _archivePath;
    int _root;
    ProgressRelay* _relay;
    const ArchiveLibrary& _library;
    std::unique_ptr<archive, ReaderDeleter> _reader;
    // Regular files written so far (cleaned names), for hard links.
    QSet<QString> _files;
    std::vector<FolderEntry> _folders;
    qint64 _size = 0;
    qint64 _reported = -1;
};

// Unpacks on the thread pool; the failure text, or empty.
QString extract(QString archive, std::shared_ptr<FileHandle> root, ProgressRelay* poster) {
    try {
        Extraction(archive, root->get(), poster).run();
        return {};
    } catch (...) {
        return currentErrorText();
    }
}

}  // namespace

QString UserlandUnpacker::cleanName(const QString& name) {
    QString text = name;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (text.startsWith(QLatin1String("./")) || text.startsWith(QLatin1Char('/')))
        text.remove(0, text.startsWith(QLatin1Char('/')) ? 1 : 2);
    QStringList kept;
    for (const QString& part : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part != QLatin1String("."))
            kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

FileHandle UserlandUnpacker::folderBelow(int root, const QString& path) {
    return openFolder(root, path.split(QLatin1Char('/'), Qt::SkipEmptyParts), true);
}

QCoro::Task<> UserlandUnpacker::unpack(QString archive, FileHandle folder, Progress progress) {
    auto root = std::make_shared<FileHandle>(std::move(folder));
    auto relay = std::make_unique<ProgressRelay>(std::move(progress));
    ProgressRelay* poster = relay.get();
    // A named future: g++ 12 mishandles temporaries inside a co_await expression.
    QFuture<QString> work = QtConcurrent::run(extract, archive, root, poster);
    const QString failure = co_await work;
    if (!failure.isEmpty())
        throw StateError(failure);
}

QCoro::Task<> UserlandUnpacker::unpack(QString archive, QString folder, Progress progress) {
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("无法创建目录：") + folder);
    FileHandle opened(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0)
        throw StateError(QStringLiteral("无法创建目录：") + folder);
    co_await unpack(std::move(archive), std::move(opened), std::move(progress));
}

}  // namespace pavlune
