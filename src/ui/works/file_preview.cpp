/*
 * Reads one file into text or into a message that says why there is none. The checks on type and
 * size use the open descriptor and not the path, so they apply to the very file that is read, even
 * if the path is replaced meanwhile. Each early return sets the message and leaves the text unset.
 */
#include "ui/works/file_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>

namespace pavlune {

namespace {

// Reads errno, so it has to be called before another library call can overwrite it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

FilePreview readFilePreview(const QString& path) {
    FilePreview preview;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        preview.message = errno == ENOENT || errno == ENOTDIR ? QStringLiteral("文件不存在")
                                                              : QStringLiteral("读取失败：") + systemError();
        return preview;
    }
    // Covers all the returns below, so none of them closes the descriptor itself.
    const auto closeLater = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        preview.message = QStringLiteral("读取失败：") + systemError();
        return preview;
    }
    if (!S_ISREG(status.st_mode)) {
        preview.message = QStringLiteral("读取失败：不是普通文件");
        return preview;
    }
    const auto tooLarge = [&preview](qint64 length) {
        preview.message = QStringLiteral("文件过大（%1 字节 > 512 KB），不支持预览").arg(length);
    };
    if (status.st_size > FilePreview::kMaxBytes) {
        tooLarge(status.st_size);
        return preview;
    }
    // One byte more than the limit: 524288 bytes read are accepted, while 524289 prove the file
    // too large without reading further.
    QByteArray bytes(FilePreview::kMaxBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        // A read interrupted by a signal is repeated and isn't a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            preview.message = QStringLiteral("读取失败：") + systemError();
            return preview;
        }
        if (n == 0)
            break;
        got += n;
    }
    // A file that grew past the limit since its status was taken is measured by what was read.
    if (got > FilePreview::kMaxBytes) {
        tooLarge(got);
        return preview;
    }
    // The buffer was never initialised, so its unread tail must be cut off before the search for a
    // zero byte.
    bytes.truncate(got);
    if (bytes.contains('\0')) {
        preview.message = QStringLiteral("二进制文件，不支持文本预览");
        return preview;
    }
    QStringDecoder decode(QStringDecoder::Utf8);
    preview.text = decode(bytes);
    return preview;
}

}  // namespace pavlune
