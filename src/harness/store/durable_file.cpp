#include "harness/store/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "harness/store/store_error.h"

namespace pavlune {

namespace {

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens a new file beside `target` under a name no other writer uses.
int openUniqueTemporary(const QString& target, QString& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = target + ".tmp-" + QString::number(QRandomGenerator::global()->generate64(), 36);
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

bool syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

FileIdentity FileIdentity::of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return of(st);
}

FileIdentity FileIdentity::of(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = quint64(status.st_dev);
    identity.inode = quint64(status.st_ino);
    identity.size = qint64(status.st_size);
    identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return identity;
}

FileIdentity DurableFile::replace(const QString& target, std::string_view bytes) {
    QString temporary;
    const int fd = openUniqueTemporary(target, temporary);
    if (fd < 0)
        throw StoreError(QStringLiteral("无法写入文件：") + temporary + "（" + systemError() + "）");
    struct stat st {};
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
    const QString writeError = systemError();
    ::close(fd);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    if (!written) {
        ::unlink(temporaryName.constData());
        throw StoreError(QStringLiteral("写入文件失败：") + temporary + "（" + writeError + "）");
    }
    // rename(2) replaces the target atomically; QFile::rename would refuse an existing target.
    if (std::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temporaryName.constData());
        throw StoreError(QStringLiteral("无法替换文件：") + target);
    }
    // Without this the rename may still be lost at a power cut, leaving the old file after a write
    // that was reported done.
    if (!syncFolder(QFileInfo(target).absolutePath()))
        throw StoreError(QStringLiteral("无法同步文件夹：") + QFileInfo(target).absolutePath());
    return FileIdentity::of(st);
}

}  // namespace pavlune
