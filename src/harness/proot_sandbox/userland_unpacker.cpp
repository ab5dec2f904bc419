#include "harness/proot_sandbox/userland_unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

#include "harness/core/error_text.h"
#include "harness/shell/sandbox_path.h"

namespace pavlune {

namespace {

constexpr size_t kReadBlock = 64 * 1024;
constexpr int kDiskFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT;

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
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

QString errorOf(archive* a) {
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("未知错误");
}

// Whether a folder on the way to `name` below `root` is a symbolic link (or not a folder at all).
bool passesThroughLink(const QString& root, const QString& name) {
    const QStringList parts = name.split(QLatin1Char('/'));
    QString path = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        const QFileInfo info(path);
        if (info.isSymLink())
            return true;
        if (!info.exists())
            return false;
        if (!info.isDir())
            return true;
    }
    return false;
}

// One pass over the archive on the worker thread.
class Extraction {
public:
    Extraction(QString archivePath, QString root, ProgressRelay* relay)
        : _archivePath(std::move(archivePath)), _root(std::move(root)), _relay(relay) {}

    void run() {
        _size = QFileInfo(_archivePath).size();
        _reader.reset(archive_read_new());
        archive_read_support_filter_gzip(_reader.get());
        archive_read_support_format_tar(_reader.get());
        if (archive_read_open_filename(_reader.get(), QFile::encodeName(_archivePath).constData(),
                                       kReadBlock) != ARCHIVE_OK) {
            throw StateError(QStringLiteral("无法读取归档：") + errorOf(_reader.get()));
        }
        _disk.reset(archive_write_disk_new());
        archive_write_disk_set_options(_disk.get(), kDiskFlags);
        archive_entry* entry = nullptr;
        while (true) {
            const int status = archive_read_next_header(_reader.get(), &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                throw StateError(QStringLiteral("归档损坏：") + errorOf(_reader.get()));
            write(entry);
            report();
        }
        // Folder modes and times are set here, after their contents.
        if (archive_write_close(_disk.get()) < ARCHIVE_WARN)
            throw StateError(QStringLiteral("解包失败：") + errorOf(_disk.get()));
        report();
    }

private:
    void write(archive_entry* entry) {
        const char* raw = archive_entry_pathname_utf8(entry);
        const QString name =
            UserlandUnpacker::cleanName(QString::fromUtf8(raw ? raw : archive_entry_pathname(entry)));
        const char* linkRaw = archive_entry_hardlink_utf8(entry);
        const bool hardLink = linkRaw || archive_entry_hardlink(entry);
        const mode_t type = archive_entry_filetype(entry);
        const bool kept = hardLink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
        if (name.isEmpty() || !kept || passesThroughLink(_root, name))
            return;
        const QString path = _root + QLatin1Char('/') + name;
        archive_entry_copy_pathname(entry, QFile::encodeName(path).constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 01777);
        if (hardLink) {
            const QString target = UserlandUnpacker::cleanName(
                QString::fromUtf8(linkRaw ? linkRaw : archive_entry_hardlink(entry)));
            writeHardLink(entry, name, path, target);
            return;
        }
        _files.remove(name);
        if (!accepted(archive_write_header(_disk.get(), entry)))
            return;
        if (type == AE_IFREG)
            copyData();
        if (accepted(archive_write_finish_entry(_disk.get())) && type == AE_IFREG)
            _files.insert(name, path);
    }

    // A hard link becomes a copy of the regular file it names, when that was unpacked here before and
    // is still a regular file reached through no link; otherwise a file with the entry's own data.
    void writeHardLink(archive_entry* entry, const QString& name, const QString& path,
                       const QString& target) {
        archive_entry_set_hardlink(entry, nullptr);
        archive_entry_set_filetype(entry, AE_IFREG);
        const QString source = _files.value(target);
        QFile original(source);
        const QFileInfo info(source);
        const bool copy = !source.isEmpty() && !passesThroughLink(_root, target) && !info.isSymLink() &&
                          info.isFile() && original.open(QIODevice::ReadOnly);
        if (copy)
            archive_entry_set_size(entry, original.size());
        _files.remove(name);
        if (!accepted(archive_write_header(_disk.get(), entry)))
            return;
        if (copy) {
            while (!original.atEnd()) {
                const QByteArray block = original.read(kReadBlock);
                if (block.isEmpty() ||
                    !accepted(int(archive_write_data(_disk.get(), block.constData(), size_t(block.size())))))
                    break;
            }
        } else {
            copyData();
        }
        if (accepted(archive_write_finish_entry(_disk.get())))
            _files.insert(name, path);
    }

    void copyData() {
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        while (true) {
            const int status = archive_read_data_block(_reader.get(), &block, &length, &offset);
            if (status == ARCHIVE_EOF)
                return;
            if (status < ARCHIVE_WARN)
                throw StateError(QStringLiteral("归档损坏：") + errorOf(_reader.get()));
            if (!accepted(int(archive_write_data_block(_disk.get(), block, length, offset))))
                return;
            report();
        }
    }

    // Whether the writer took a step; an entry it refuses is skipped, a writer that cannot go on (a
    // full disk, say) ends the unpacking.
    bool accepted(int status) const {
        if (status == ARCHIVE_FATAL)
            throw StateError(QStringLiteral("解包失败：") + errorOf(_disk.get()));
        return status >= ARCHIVE_WARN;
    }

    void report() {
        const qint64 read = archive_filter_bytes(_reader.get(), -1);
        if (read == _reported)
            return;
        _reported = read;
        _relay->post(std::min(read, _size), _size);
    }

    QString _archivePath;
    QString _root;
    ProgressRelay* _relay;
    std::unique_ptr<archive, ReaderDeleter> _reader;
    std::unique_ptr<archive, WriterDeleter> _disk;
    // Regular files written so far: cleaned name -> path, for hard links.
    QHash<QString, QString> _files;
    qint64 _size = 0;
    qint64 _reported = -1;
};

// Unpacks on the thread pool; the failure text, or empty.
QString extract(QString archive, QString root, ProgressRelay* poster) {
    try {
        Extraction(archive, root, poster).run();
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

QCoro::Task<> UserlandUnpacker::unpack(QString archive, QString folder, Progress progress) {
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("无法创建目录：") + folder);
    // The secure checks refuse every link on the way, so the folder itself is named by its real path.
    const QString root = realFolder(folder);
    auto relay = std::make_unique<ProgressRelay>(std::move(progress));
    ProgressRelay* poster = relay.get();
    // A named future: g++ 12 mishandles temporaries inside a co_await expression.
    QFuture<QString> work = QtConcurrent::run(extract, archive, root, poster);
    const QString failure = co_await work;
    if (!failure.isEmpty())
        throw StateError(failure);
}

}  // namespace pavlune
