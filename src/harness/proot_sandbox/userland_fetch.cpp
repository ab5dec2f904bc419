#include "harness/proot_sandbox/userland_fetch.h"

#include <qcoro/qcoronetworkreply.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <memory>

#include "harness/core/error_text.h"
#include "harness/net/file_request.h"

namespace pavlune {

namespace {

// A checksum file holds one line; anything longer is not one.
constexpr qint64 kChecksumLimit = 4096;

struct LaterDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, LaterDeleter>;

// The status once the response head is in; nothing before.
std::optional<int> statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

qint64 expectedOf(const QNetworkReply& reply) {
    bool known = false;
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && length >= 1 ? length : -1;
}

// The body of a 200 answer on its way to the target file.
struct Body {
    explicit Body(const QString& path) : file(path) {}

    // The target is replaced, not appended to.
    bool open() {
        if (!file.isOpen() && !failed)
            failed = !file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        return !failed;
    }

    QFile file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 received = 0;
    bool failed = false;
};

// Writes and hashes each arrival of a 200 answer's body and reports the bytes so far.
std::function<void()> bodyTaker(QNetworkReply* r, std::shared_ptr<Body> body, UserlandFetch::Chunk onChunk) {
    return [r, body, onChunk] {
        const QByteArray data = r->readAll();
        if (statusOf(*r) != 200 || !body->open())
            return;  // another status: its body is read and dropped
        if (data.isEmpty())
            return;
        if (body->file.write(data) != data.size()) {
            body->failed = true;
            r->abort();
            return;
        }
        body->hash.addData(data);
        body->received += data.size();
        onChunk(body->received, expectedOf(*r));
    };
}

}  // namespace

QString UserlandFetch::nameOf(const QString& url) {
    const QString path = QUrl(url).path();
    return path.section(QLatin1Char('/'), -1);
}

QCoro::Task<FetchedFile> UserlandFetch::toFile(QString url, QString target, Chunk onChunk) {
    const QString name = nameOf(url);
    const QString label = QStringLiteral("下载 ") + name;
    if (!isHttpUrl(url))
        throw StateError(label + QStringLiteral(" 连接失败：只支持 http 和 https 地址"));
    ReplyPtr reply(_http.get(fileRequest(url)));
    QNetworkReply* r = reply.get();
    const auto expired = watchTransfer(r, _limits);
    auto body = std::make_shared<Body>(target);
    const std::function<void()> take = bodyTaker(r, body, onChunk);
    QObject::connect(r, &QNetworkReply::readyRead, r, take);
    co_await r;

    const std::optional<int> status = statusOf(*r);
    if (!status)
        throw StateError(label + QStringLiteral(" 连接失败：") +
                         (expired->isEmpty() ? r->errorString() : *expired));
    take();
    if (*status != 200)
        throw StateError(label + QStringLiteral(" 失败：HTTP ") + QString::number(*status));
    const bool written = body->open() && body->file.flush();
    body->file.close();
    if (!written)
        throw StateError(label + QStringLiteral(" 失败：无法写入 ") + target);
    if (!expired->isEmpty())
        throw StateError(label + QStringLiteral(" 失败：") + *expired);
    FetchedFile fetched;
    fetched.bytes = QFileInfo(target).size();
    fetched.expected = expectedOf(*r);
    fetched.sha256 = QString::fromLatin1(body->hash.result().toHex());
    if (fetched.expected >= 0 && fetched.bytes != fetched.expected) {
        throw StateError(target + QStringLiteral(" 不完整：") + QString::number(fetched.bytes) + " / " +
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
    ReplyPtr reply(_http.get(fileRequest(url)));
    QNetworkReply* r = reply.get();
    const auto expired = watchTransfer(r, _limits);
    // Stops a body that is too long to be a checksum file before it is read whole.
    QObject::connect(r, &QNetworkReply::readyRead, r, [r] {
        if (r->bytesAvailable() > kChecksumLimit)
            r->abort();
    });
    co_await r;
    const std::optional<int> status = statusOf(*r);
    if (!expired->isEmpty() || r->error() != QNetworkReply::NoError || status != 200) {
        const QString why = !expired->isEmpty()        ? *expired
                            : status && *status != 200 ? QStringLiteral("HTTP ") + QString::number(*status)
                                                       : r->errorString();
        throw StateError(label + QStringLiteral(" 获取失败：") + why);
    }
    static const QRegularExpression digest(QStringLiteral("^\\s*([0-9A-Fa-f]{64})(\\s|$)"));
    const auto match = digest.match(QString::fromLatin1(r->read(kChecksumLimit)));
    if (!match.hasMatch())
        throw StateError(label + QStringLiteral(" 中没有 SHA-256 值"));
    co_return match.captured(1).toLower();
}

}  // namespace pavlune
