/*
 * Streams a response body to disk or reads a digest out of a small checksum response, and turns
 * failures of either into a StateError. In toFile, each arrival passes through the bodyTaker
 * callback into a shared Body, which writes, hashes and counts it. Once the reply has finished,
 * toFile drains what is left and judges status, write failure, time limit, length and transport
 * error in that order. checksum leaves its body in the reply until the end. Neither compares
 * digests; the caller gets both as lower-case hex.
 */
#include "harness/proot_sandbox/userland_fetch.h"

#include <qcoro/qcoronetworkreply.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <memory>

#include "harness/core/error_text.h"
#include "harness/core/later_ptr.h"
#include "harness/net/file_request.h"

namespace pavlune {

namespace {

// A checksum file holds one line; anything longer is not one.
constexpr qint64 kChecksumLimit = 4096;

// The status once the response head is in; nothing before.
std::optional<int> statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// A missing, unreadable or zero length becomes -1, which callers take as unknown; toFile then
// skips its length comparison.
qint64 expectedOf(const QNetworkReply& reply) {
    bool known = false;
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && length >= 1 ? length : -1;
}

// The body of a 200 answer on its way to the target file, opened below the folder's descriptor.
struct Body {
    Body(const ConfinedFolder& files, QString entry, QString path)
        : files(files), entry(std::move(entry)), path(std::move(path)) {}

    // The target is replaced, not appended to.
    bool open() {
        // bodyTaker calls this for each arrival, and toFile once more at the end. Without this
        // early return the second chunk would truncate the first; after a failure the first reason
        // is kept.
        if (file.get() >= 0 || !failure.isEmpty())
            return failure.isEmpty();
        try {
            file = files.open(entry, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        } catch (const ConfinementError& error) {
            failure = error.unsupported() ? QString::fromUtf8(error.what()) : QStringLiteral("路径越界被拒绝：") + entry;
        } catch (const std::system_error&) {
            failure = QStringLiteral("无法写入 ") + path;
        }
        return failure.isEmpty();
    }

    bool write(const QByteArray& data) {
        try {
            writeFully(file.get(), data.constData(), data.size(), path);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    const ConfinedFolder& files;
    QString entry;
    // The target's full path, for the texts.
    QString path;
    FileHandle file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 received = 0;
    // Why the file cannot be written.
    QString failure;
};

// Writes and hashes each arrival of a 200 answer's body and reports the bytes so far.
std::function<void()> bodyTaker(QNetworkReply* r, std::shared_ptr<Body> body, UserlandFetch::Chunk onChunk) {
    return [r, body, onChunk] {
        // Read before the status check, so the body of a refused answer does not pile up in the
        // reply.
        const QByteArray data = r->readAll();
        if (statusOf(*r) != 200)
            return;  // another status: its body is read and dropped
        if (!body->open()) {
            r->abort();
            return;
        }
        // Tested only after open(), so a 200 answer with an empty body still creates or empties
        // the target.
        if (data.isEmpty())
            return;
        if (!body->write(data)) {
            // Set before abort(), which finishes the reply and lets toFile resume and look for the
            // reason.
            body->failure = QStringLiteral("无法写入 ") + body->path;
            r->abort();
            return;
        }
        // Hash and count advance only after a successful write, so they describe bytes that
        // reached the file.
        body->hash.addData(data);
        body->received += data.size();
        onChunk(body->received, expectedOf(*r));
    };
}

}  // namespace

QString UserlandFetch::nameOf(const QString& url) {
    // The query is no part of the path: "/a/b.tar.gz?x=1" gives "b.tar.gz", and a path ending in a
    // slash gives an empty name.
    const QString path = QUrl(url).path();
    return path.section(QLatin1Char('/'), -1);
}

QCoro::Task<FetchedFile> UserlandFetch::toFile(QString url, QString target, Chunk onChunk) {
    const QString name = nameOf(url);
    const QString label = QStringLiteral("下载 ") + name;
    if (!isHttpUrl(url))
        throw StateError(label + QStringLiteral(" 连接失败：只支持 http 和 https 地址"));
    LaterPtr<QNetworkReply> reply(_http.get(fileRequest(url)));
    QNetworkReply* r = reply.get();
    const auto expired = watchTransfer(r, _limits);
    const QString path = _filesPath + "/" + target;
    auto body = std::make_shared<Body>(_files, target, path);
    const std::function<void()> take = bodyTaker(r, body, onChunk);
    QObject::connect(r, &QNetworkReply::readyRead, r, take);
    co_await r;

    const std::optional<int> status = statusOf(*r);
    // Without a status no response head came, so this counts as a failed connection. The time
    // limit's text goes first because it says more than the reply's own error.
    if (!status)
        throw StateError(label + QStringLiteral(" 连接失败：") +
                         (expired->isEmpty() ? r->errorString() : *expired));
    // Takes bytes no readyRead has delivered, and opens the target when the body was empty and the
    // signal never came.
    take();
    if (*status != 200)
        throw StateError(label + QStringLiteral(" 失败：HTTP ") + QString::number(*status));
    if (!body->open() || !body->failure.isEmpty())
        throw StateError(label + QStringLiteral(" 失败：") + body->failure);
    struct stat written {};
    // The size comes from the file itself and has to be taken before the next line gives up the
    // descriptor.
    const bool measured = ::fstat(body->file.get(), &written) == 0;
    body->file = FileHandle();
    if (!measured)
        throw StateError(label + QStringLiteral(" 失败：无法写入 ") + path);
    // Comes before the length check, since a stalled transfer is usually short as well and would
    // be reported as merely incomplete.
    if (!expired->isEmpty())
        throw StateError(label + QStringLiteral(" 失败：") + *expired);
    FetchedFile fetched;
    fetched.bytes = qint64(written.st_size);
    fetched.expected = expectedOf(*r);
    fetched.sha256 = QString::fromLatin1(body->hash.result().toHex());
    // With 3947906 announced and 3000000 written the text ends in "3000000 / 3947906"; a file that
    // is too long fails too. The partial file stays on disk.
    if (fetched.expected >= 0 && fetched.bytes != fetched.expected) {
        throw StateError(path + QStringLiteral(" 不完整：") + QString::number(fetched.bytes) + " / " +
                         QString::number(fetched.expected) + QStringLiteral(" 字节"));
    }
    // Without an announced length only the transport can tell that the body was cut short.
    if (r->error() != QNetworkReply::NoError)
        throw StateError(label + QStringLiteral(" 失败：") + r->errorString());
    co_return fetched;
}

QCoro::Task<QString> UserlandFetch::checksum(QString url) {
    const QString label = QStringLiteral("校验文件 ") + nameOf(url);
    if (!isHttpUrl(url))
        throw StateError(label + QStringLiteral(" 获取失败：只支持 http 和 https 地址"));
    LaterPtr<QNetworkReply> reply(_http.get(fileRequest(url)));
    QNetworkReply* r = reply.get();
    const auto expired = watchTransfer(r, _limits);
    // Stops a body that is too long to be a checksum file before it is read whole.
    QObject::connect(r, &QNetworkReply::readyRead, r, [r] {
        // Nothing is read until the reply ends, so this is the whole body so far: 4096 bytes pass,
        // 4097 abort and end in the error branch below.
        if (r->bytesAvailable() > kChecksumLimit)
            r->abort();
    });
    co_await r;
    const std::optional<int> status = statusOf(*r);
    // An empty status also compares unequal to 200, so a reply without a head lands here.
    if (!expired->isEmpty() || r->error() != QNetworkReply::NoError || status != 200) {
        const QString why = !expired->isEmpty()        ? *expired
                            : status && *status != 200 ? QStringLiteral("HTTP ") + QString::number(*status)
                                                       : r->errorString();
        throw StateError(label + QStringLiteral(" 获取失败：") + why);
    }
    // The digits must end at white space or the end of the text, so a run of 65 hex digits is
    // refused, not cut to 64.
    static const QRegularExpression digest(QStringLiteral("^\\s*([0-9A-Fa-f]{64})(\\s|$)"));
    const auto match = digest.match(QString::fromLatin1(r->read(kChecksumLimit)));
    if (!match.hasMatch())
        throw StateError(label + QStringLiteral(" 中没有 SHA-256 值"));
    co_return match.captured(1).toLower();
}

}  // namespace pavlune
