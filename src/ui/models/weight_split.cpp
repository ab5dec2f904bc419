#include "ui/models/weight_split.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pavlune {

namespace {

// Large enough that the copy runs at the disk's speed, small enough to never matter in memory.
constexpr qint64 kBlock = 4 * 1024 * 1024;

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QString systemError(const QString& what) {
    return what + QStringLiteral("：") + QString::fromLocal8Bit(std::strerror(errno));
}

// A descriptor closed whichever way its scope is left.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // Closes now, so that a failing close is seen.
    bool close() {
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

private:
    int _fd;
};

void writeAll(int fd, const char* data, qint64 length, const QString& name) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(length));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(systemError(QStringLiteral("写入分卷失败 ") + name));
        }
        data += written;
        length -= written;
    }
}

// Keeps a part's written bytes moving to the disk as they are written and drops them from the page
// cache once they are there. Left to the kernel, gigabytes of dirty pages pile up, evict what the
// rest of the desktop had cached and are then written in one burst by the part's sync, and the
// memory churn (reclaim, compaction) reaches every thread, the user interface's included. At most
// `kInFlight` bytes of a part are dirty at any time.
class Writeback {
public:
    Writeback(int fd, QString target) : _fd(fd), _target(std::move(target)) {}

    void written(qint64 length) {
        // Start writing the new bytes now, without waiting for them.
        _sync(_end, length, SYNC_FILE_RANGE_WRITE);
        _end += length;
        if (_end - _settled > kInFlight)
            _settle(_end - kInFlight);
    }
    // Waits for the rest and drops it from the cache; the caller still syncs the file's metadata.
    void finish() {
        _settle(_end);
    }

private:
    static constexpr qint64 kInFlight = 16 * 1024 * 1024;

    // Waits for the bytes up to `until` to be on the disk, then lets the cache forget them.
    void _settle(qint64 until) {
        _sync(_settled, until - _settled, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        ::posix_fadvise(_fd, _settled, until - _settled, POSIX_FADV_DONTNEED);
        _settled = until;
    }
    void _sync(qint64 from, qint64 length, unsigned int flags) {
        if (length > 0 && ::sync_file_range(_fd, from, length, flags) != 0 && errno != ESPIPE && errno != EINVAL &&
            errno != ENOSYS)
            fail(systemError(QStringLiteral("写入分卷失败 ") + _target));
    }

    int _fd;
    QString _target;
    qint64 _end = 0;      // bytes written so far
    qint64 _settled = 0;  // bytes on the disk and dropped from the cache
};

// How the bytes of one split move. The kernel copies from file to file without the bytes passing
// through this process, at about twice the speed of reading and writing them; a file system that
// refuses that (another device, or no such call) gets a block of our own, for the rest of the split.
class PartCopier {
public:
    PartCopier(int source, qint64 blockLength) : _source(source), _blockLength(blockLength) {}

    // Copies `length` bytes from `offset` of the source into a new file `target`, block by block.
    void copy(qint64 offset, qint64 length, const QString& target) {
        const QByteArray targetPath = QFile::encodeName(target);
        Descriptor out(::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (out.get() < 0)
            fail(systemError(QStringLiteral("无法创建分卷 ") + target));
        Writeback writeback(out.get(), target);
        while (length > 0) {
            const qint64 want = std::min(length, _blockLength);
            const qint64 got =
                _inKernel ? _copyInKernel(offset, want, out.get(), target) : _copyThrough(offset, want, out.get(), target);
            if (got < 0)
                continue;
            if (got == 0)
                fail(QStringLiteral("读取权重文件失败：文件在切割中变短"));
            writeback.written(got);
            offset += got;
            length -= got;
        }
        writeback.finish();
        if (::fsync(out.get()) != 0 || !out.close())
            fail(systemError(QStringLiteral("写入分卷失败 ") + target));
    }

private:
    // The bytes copied; -1 when nothing was and the block is to be tried again.
    qint64 _copyInKernel(qint64 offset, qint64 want, int out, const QString& target) {
        loff_t from = offset;
        const ssize_t got = ::copy_file_range(_source, &from, out, nullptr, static_cast<size_t>(want), 0);
        if (got >= 0)
            return got;
        switch (errno) {
        case EINTR:
            break;
        case EXDEV:
        case EOPNOTSUPP:
        case ENOSYS:
            _inKernel = false;
            break;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            fail(systemError(QStringLiteral("写入分卷失败 ") + target));
        default:
            fail(systemError(QStringLiteral("读取权重文件失败")));
        }
        return -1;
    }

    qint64 _copyThrough(qint64 offset, qint64 want, int out, const QString& target) {
        if (_block.empty())
            _block.resize(static_cast<size_t>(_blockLength));
        const ssize_t got = ::pread(_source, _block.data(), static_cast<size_t>(want), offset);
        if (got < 0) {
            if (errno == EINTR)
                return -1;
            fail(systemError(QStringLiteral("读取权重文件失败")));
        }
        writeAll(out, _block.data(), got, target);
        return got;
    }

    int _source;
    qint64 _blockLength;
    bool _inKernel = true;
    std::vector<char> _block;
};

}  // namespace

SplitPlan SplitPlan::of(qint64 size, int requested) {
    const int count = std::clamp(requested, 2, 10);
    SplitPlan plan;
    if (size <= 0)
        return plan;
    plan.partLength = static_cast<qint64>(std::ceil(static_cast<double>(size) / count));
    plan.parts = static_cast<int>((size + plan.partLength - 1) / plan.partLength);
    return plan;
}

qint64 SplitPlan::lengthOf(int number, qint64 size) const {
    return std::min(number * partLength, size) - offsetOf(number);
}

bool isInsideFolder(const QString& path, const QString& folder) {
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || root.isEmpty() || !QFileInfo(real).isFile())
        return false;
    return real.startsWith(root + QLatin1Char('/'));
}

QStringList splitWeightFile(const QString& path, int requested, const QString& modelsFolder) {
    if (!QFileInfo::exists(path))
        fail(QStringLiteral("权重文件不存在：") + path);
    if (!isInsideFolder(path, modelsFolder))
        fail(QStringLiteral("只能切割数据目录 models 里的权重文件：") + path);
    const QString real = QFileInfo(path).canonicalFilePath();
    Descriptor source(::open(QFile::encodeName(real).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        fail(systemError(QStringLiteral("无法打开权重文件")));
    const qint64 size = ::lseek(source.get(), 0, SEEK_END);
    if (size <= 0)
        fail(QStringLiteral("权重文件为空，无法切割"));

    const SplitPlan plan = SplitPlan::of(size, requested);
    PartCopier copier(source.get(), std::min(kBlock, plan.partLength));
    QStringList written;     // final names already in place
    QString temporary;       // the part being written
    try {
        for (int number = 1; number <= plan.parts; ++number) {
            const QString target = real + QStringLiteral(".part") + QString::number(number);
            temporary = target + QStringLiteral(".splitting");
            QFile::remove(temporary);
            copier.copy(plan.offsetOf(number), plan.lengthOf(number, size), temporary);
            if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
                fail(systemError(QStringLiteral("写入分卷失败 ") + target));
            temporary.clear();
            written << target;
        }
    } catch (...) {
        // Nothing half-made stays behind: this run's parts go with the temporary.
        if (!temporary.isEmpty())
            QFile::remove(temporary);
        for (const QString& part : written)
            QFile::remove(part);
        throw;
    }
    // The renames are durable once the folder is synced.
    Descriptor dir(::open(QFile::encodeName(QFileInfo(real).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return written;
}

}  // namespace pavlune
