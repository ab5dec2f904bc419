/*
 * Replaces files whole through a confined folder, or extends one in place by writing over its last
 * byte. Both ways run inside `translated`, which turns the exceptions of the folder and of the
 * system calls into StoreError texts that name the path. The low-level helpers below throw
 * std::system_error and loop until the full size has been moved. The identity returned after a
 * write is what a later `extend` compares with, so a caller has to keep the newest one.
 */
#include "harness/store/durable_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFileInfo>
#include <optional>
#include <system_error>

#include "harness/core/confined_folder.h"
#include "harness/store/store_error.h"

namespace pavlune {

namespace {

QString systemText(const std::system_error& error) {
    return QString::fromLocal8Bit(error.code().message());
}

// What `write` returns; its failures as the store's errors.
template <typename Write>
auto translated(const QString& folderPath, const QString& name, const Write& write) {
    const QString target = folderPath + "/" + name;
    try {
        return write();
    } catch (const ConfinementError& error) {
        if (error.unsupported())
            throw StoreError(QString::fromUtf8(error.what()));
        throw StoreError(QStringLiteral("路径越界被拒绝：") + name);
    } catch (const ReplaceError& error) {
        // ReplaceError can be read as a std::system_error, so its handler stands before the
        // general one; otherwise the failed step would be lost from the text.
        const QString temporary = folderPath + "/" + error.temporary();
        switch (error.step()) {
            case ReplaceError::Step::CreateTemporary:
                throw StoreError(QStringLiteral("无法写入文件：") + temporary + "（" + systemText(error) +
                                 "）");
            case ReplaceError::Step::Write:
                throw StoreError(QStringLiteral("写入文件失败：") + temporary + "（" + systemText(error) +
                                 "）");
            case ReplaceError::Step::Rename:
                throw StoreError(QStringLiteral("无法替换文件：") + target);
            case ReplaceError::Step::SyncFolder:
                throw StoreError(QStringLiteral("无法同步文件夹：") + QFileInfo(temporary).absolutePath());
        }
        // Reached when the step is none of those named above; the exception then goes on as it
        // was.
        throw;
    } catch (const std::system_error& error) {
        throw StoreError(QStringLiteral("无法写入文件：") + target + "（" + systemText(error) + "）");
    }
}

void syncData(int fd, const QString& name) {
    if (::fdatasync(fd) != 0)
        failWithErrno(name);
}

}  // namespace

void failWithErrno(const QString& name) {
    // Call this straight after the failed system call, since another call in between may overwrite
    // errno.
    throw std::system_error(errno, std::generic_category(), name.toStdString());
}

void writeAt(int fd, std::string_view text, qint64 at, const QString& name) {
    const char* data = text.data();
    size_t size = text.size();
    while (size > 0) {
        // The system may take fewer bytes than asked. With 10 bytes for offset 100 and 6 written,
        // the next round writes the last 4 at 106.
        const ssize_t written = ::pwrite(fd, data, size, off_t(at));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(name);
        }
        data += written;
        size -= size_t(written);
        at += written;
    }
}

void readAt(int fd, char* into, size_t size, qint64 at, const QString& name) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, off_t(at));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno(name);
        }
        // Zero means the end of the file, as `size` is above 0 here. Without the throw the loop
        // would never end.
        if (got == 0)
            throw std::system_error(EIO, std::generic_category(), name.toStdString());
        into += got;
        size -= size_t(got);
        at += got;
    }
}

FileIdentity FileIdentity::of(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.device = quint64(status.st_dev);
    identity.inode = quint64(status.st_ino);
    identity.size = qint64(status.st_size);
    // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
    identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return identity;
}

FileIdentity DurableFile::replace(const ConfinedFolder& folder, const QString& folderPath,
                                  const QString& name, std::string_view bytes) {
    return translated(folderPath, name, [&] {
        // fromRawData does not copy, so `bytes` must stay alive until the replacement returns.
        return FileIdentity::of(
            folder.replace(name, QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
    });
}

std::optional<FileIdentity> DurableFile::extend(const ConfinedFolder& folder, const QString& folderPath,
                                                const QString& name, const FileIdentity& expected,
                                                std::string_view end) {
    return translated(folderPath, name, [&]() -> std::optional<FileIdentity> {
        FileHandle file;
        try {
            file = folder.open(name, O_RDWR);
        } catch (const std::system_error&) {
            return std::nullopt;  // gone or not writable in place: the whole replacement tells why
        }
        // The checks look at the opened descriptor, not at the name, so the file compared is the
        // very one written below. An empty file is turned down because it has no last byte to
        // write over.
        struct stat before {};
        if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 1 ||
            FileIdentity::of(before) != expected)
            return std::nullopt;
        // For a file of 100 bytes this is 99; an `end` of 20 bytes then makes the file 119 bytes
        // long.
        const qint64 at = qint64(before.st_size) - 1;
        try {
            writeAt(file.get(), end, at, name);
            syncData(file.get(), name);
        } catch (const std::system_error& error) {
            // The old closing bracket back and the file at its old length: it reads as before.
            if (::pwrite(file.get(), "]", 1, off_t(at)) == 1 && ::ftruncate(file.get(), before.st_size) == 0)
                ::fdatasync(file.get());
            throw StoreError(QStringLiteral("写入文件失败：") + folderPath + "/" + name + "（" +
                             systemText(error) + "）");
        }
        struct stat after {};
        if (::fstat(file.get(), &after) != 0)
            failWithErrno(name);
        return FileIdentity::of(after);
    });
}

FileIdentity DurableFile::replace(const QString& target, std::string_view bytes) {
    const QFileInfo info(target);
    // Optional, so that the folder can be opened inside the try and still be used after it.
    std::optional<ConfinedFolder> folder;
    try {
        folder.emplace(info.absolutePath());
    } catch (const std::system_error& error) {
        throw StoreError(QStringLiteral("无法写入文件：") + target + "（" + systemText(error) + "）");
    }
    return replace(*folder, info.absolutePath(), info.fileName(), bytes);
}

}  // namespace pavlune
