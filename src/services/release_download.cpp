/*
 * Downloads one file over HTTP into a target path, in parallel byte ranges when the server answers
 * a one-byte range request with 206, and in one plain request otherwise. fetch settles the total
 * length first and then picks fetchRanged or fetchWhole. Both write the body through a BodyPump as
 * it arrives, and finishPump takes the rest once the reply has ended. The ranged path keeps its
 * progress on disk: the length of a part file says where the next attempt resumes. Failures inside
 * that path travel as strings, empty for success, and become an exception after the parts have
 * ended.
 */
#include "services/release_download.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <vector>

#include "harness/core/later_ptr.h"
#include "harness/net/transfer_watch.h"

namespace pavlune {

namespace {

constexpr qint64 kBlock = 256 * 1024;

int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A missing file counts as 0 bytes, so a part not yet begun is requested from the start of its
// range.
qint64 lengthOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Copies a reply's body into a file while the reply has the status it must have, at most `room`
// bytes (-1: any number), telling `grown` of each block written. Other bodies are read away.
struct BodyPump {
    // Only names the file. drain opens it once the status has matched, so a reply with another
    // status leaves an existing file untouched.
    BodyPump(QString path, bool append, int wanted, qint64 room, std::function<void(qint64)> grown)
        : file(path), append(append), wanted(wanted), room(room), grown(std::move(grown)) {}

    void drain(QNetworkReply* reply) {
        if (!reply->isOpen())
            return;  // aborted
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // An error page, a full body sent in place of a range, or data after a failed write must
        // not reach the file. It is still read, so that it does not pile up in the reply.
        if (!status.isValid() || status.toInt() != wanted || !failure.isEmpty()) {
            reply->readAll();
            return;
        }
        // The bitwise or binds tighter than the conditional, so Truncate belongs to the WriteOnly
        // branch alone and appending keeps the earlier bytes.
        if (!file.isOpen() &&
            !file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
            failure = QStringLiteral("无法写入文件：") + file.fileName();
            return;
        }
        while (reply->bytesAvailable() > 0) {
            QByteArray block = reply->read(kBlock);
            // room is what the range still lacks. With room 100 and a block of 150, 100 bytes are
            // kept and room becomes 0; later blocks are cut to nothing, so a server that sends too
            // much cannot push the file past its range.
            if (room >= 0) {
                block.truncate(std::min<qint64>(block.size(), room));
                room -= block.size();
            }
            if (block.isEmpty())
                continue;
            if (file.write(block) != block.size()) {
                failure = QStringLiteral("写入文件失败：") + file.errorString();
                return;
            }
            // Reported after the write, so bytes the file refused do not count as progress.
            grown(block.size());
        }
    }

    // Flushes and closes the file; false when the data did not reach it.
    bool close() {
        if (!file.isOpen())
            return true;
        // The result is taken from flush because QFile::close returns nothing, and buffered data
        // may fail only here.
        const bool flushed = file.flush();
        file.close();
        return flushed;
    }

    QFile file;
    bool append;
    int wanted;
    qint64 room;
    std::function<void(qint64)> grown;
    // Set by the first error on the file; from then on drain discards what arrives.
    QString failure;
};

// A pump fed by each arrival of the reply's body.
std::shared_ptr<BodyPump> pumpInto(QNetworkReply* reply, QString path, bool append, int wanted, qint64 room,
                                   std::function<void(qint64)> grown) {
    auto pump = std::make_shared<BodyPump>(std::move(path), append, wanted, room, std::move(grown));
    // The handler shares ownership of the pump, so the pump stays alive while the reply can still
    // signal, even if the caller has let go of it.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, pump] { pump->drain(reply); });
    return pump;
}

// Counts the bytes of part `index` and reports the sum of all parts.
std::function<void(qint64)> partGrowth(std::shared_ptr<std::vector<qint64>> lengths, size_t index,
                                       qint64 total, ReleaseDownload::Progress progress) {
    // The parts share one vector, which starts with the lengths already on disk, so resumed bytes
    // count at once. With lengths 30 and 50, a block of 20 for part 0 reports 100.
    return [lengths, index, total, progress](qint64 bytes) {
        (*lengths)[index] += bytes;
        qint64 received = 0;
        for (const qint64 length : *lengths)
            received += length;
        // Capped because part files left from before may hold more than their ranges.
        progress(std::min(received, total), total);
    };
}

// Counts the bytes of a plain download against the length the reply announces, if any.
std::function<void(qint64)> wholeGrowth(QNetworkReply* reply, std::shared_ptr<qint64> received,
                                        ReleaseDownload::Progress progress) {
    return [reply, received, progress](qint64 bytes) {
        *received += bytes;
        // Looked up at each block, since the header is known only after the reply's head has
        // arrived.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 total = length.isValid() ? length.toLongLong() : 0;
        // Without an announced length the total follows the received bytes, so both numbers are
        // equal and above 0.
        progress(*received, total < 1 ? *received : total);
    };
}

// The failure of a finished transfer: the limit that ran out, else the network's own text.
QString transferFailure(QNetworkReply* reply, const QString& expired) {
    if (!expired.isEmpty())
        return expired;
    return reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
}

// Takes what is left of a finished reply into the file and closes it. Answers the first failure
// (the file, the limit or the network) or "" when the body arrived whole as far as the transfer knows.
QString finishPump(BodyPump& pump, QNetworkReply* reply, const QString& expired) {
    // The finished reply can still hold bytes that no readyRead handler has taken.
    pump.drain(reply);
    // Closed even after a failure, so that the next attempt reads the true length of the part from
    // disk.
    const bool flushed = pump.close();
    if (!pump.failure.isEmpty())
        return pump.failure;
    if (!flushed)
        return QStringLiteral("写入文件失败：") + pump.file.fileName();
    // Only a reply without an HTTP status is judged by the limit or the network error. With a
    // status the result is empty here, and fetchPartOnce goes on to judge the part by status and
    // length on disk.
    if (statusOf(reply) == 0)
        return transferFailure(reply, expired);
    return {};
}

// Writes the part files one after another into `target` (created anew); the failure text, or empty.
QString joinParts(const QString& target, const QStringList& parts) {
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("无法写入文件：") + target;
    for (const QString& path : parts) {
        QFile part(path);
        if (!part.open(QIODevice::ReadOnly))
            return QStringLiteral("无法读取分片：") + path;
        while (!part.atEnd()) {
            const QByteArray block = part.read(kBlock);
            if (block.isEmpty() || out.write(block) != block.size())
                return QStringLiteral("写入文件失败：") + out.errorString();
        }
    }
    // Writes are buffered, so a full disk may show only at this last flush.
    return out.flush() ? QString() : QStringLiteral("写入文件失败：") + out.errorString();
}

}  // namespace

QString ReleaseDownload::partPath(const QString& target, int index) {
    // The name depends on target and index alone, which lets a later fetch find the parts: index 2
    // of "a.zip" is "a.zip.part2".
    return target + QStringLiteral(".part") + QString::number(index);
}

QNetworkRequest ReleaseDownload::request(const QUrl& url) const {
    QNetworkRequest request(url);
    // Follows redirects, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

std::shared_ptr<ReleaseDownload::Head> ReleaseDownload::watchHead(QNetworkReply* reply, bool head) {
    auto answer = std::make_shared<Head>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, answer, head] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // While redirects are followed, this signal can come for an answer in between, whose
        // status and length describe the redirect and not the asset.
        if (!status.isValid() || (status.toInt() >= 300 && status.toInt() < 400))
            return;
        answer->status = status.toInt();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // -1 keeps a missing length apart from an announced length of 0.
        answer->length = length.isValid() ? length.toLongLong() : -1;
        // Only the head matters: a server that ignores the one-byte range would send everything.
        if (!head && answer->status != 206)
            reply->abort();
    });
    return answer;
}

QCoro::Task<ReleaseDownload::Head> ReleaseDownload::ask(QNetworkRequest request, bool head) {
    LaterPtr<QNetworkReply> reply(head ? _network.head(request) : _network.get(request));
    QNetworkReply* raw = reply.get();
    watchTransfer(raw, {_limits.connect, _limits.probeAnswer, _limits.probeAnswer});
    const std::shared_ptr<Head> answer = watchHead(raw, head);
    // The body of a probe is of no use and is thrown away as it comes.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw] {
        if (raw->isOpen())
            raw->readAll();
    });
    // The network outcome is not examined. A probe that got no answer leaves status 0 and length
    // -1, which fetch takes as an unknown length or as no support for ranges.
    co_await raw;
    co_return *answer;
}

QCoro::Task<> ReleaseDownload::fetch(QUrl url, QString target, qint64 size, Progress progress) {
    // A negative size is treated like 0, as unknown, and makes the HEAD request below necessary.
    qint64 total = std::max<qint64>(size, 0);
    if (total < 1) {
        const Head head = co_await ask(request(url), true);
        if (head.status == 200 && head.length > 0)
            total = head.length;
    }
    bool ranges = false;
    if (total > 0) {
        QNetworkRequest probe = request(url);
        // Range support is tested by use: the server has to answer a request for the first byte
        // with 206.
        probe.setRawHeader("Range", "bytes=0-0");
        const Head answer = co_await ask(probe, false);
        ranges = answer.status == 206;
    }
    // Without a total there is nothing to divide, so an unknown length leads to the plain download
    // and skips the probe.
    if (total > 0 && ranges)
        co_await fetchRanged(url, target, total, progress);
    else
        co_await fetchWhole(url, target, progress);
}

QCoro::Task<> ReleaseDownload::fetchRanged(QUrl url, QString target, qint64 total, Progress progress) {
    // Rounded up so that kParts parts cover the total. 1001 bytes give parts of 126, and the
    // eighth, from 882, holds the last 119.
    const qint64 partLength = (total + kParts - 1) / kParts;
    QStringList paths;
    auto lengths = std::make_shared<std::vector<qint64>>();
    // The second condition drops parts that would begin past the end: 3 bytes give a part length
    // of 1 and three parts. lengths has to be complete before the first part starts, since each
    // report sums it.
    for (int i = 0; i < kParts && partLength * i < total; ++i) {
        paths << partPath(target, i);
        lengths->push_back(lengthOf(paths.last()));
    }
    std::vector<QCoro::Task<QString>> parts;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const qint64 start = partLength * i;
        // Inclusive, as in an HTTP Range header: for 1001 bytes the first part is 0-125 and the
        // last 882-1000.
        const qint64 end = std::min(partLength * (i + 1) - 1, total - 1);
        // A QCoro task starts running when it is created, so the parts download side by side
        // although they are awaited one by one below.
        parts.push_back(
            fetchPart(url, paths[i], start, end, partGrowth(lengths, size_t(i), total, progress)));
    }
    progress(0, total);
    // Every part runs to its end before the first failure is reported, so no part outlives this.
    QString failure;
    for (auto& part : parts) {
        const QString error = co_await part;
        if (failure.isEmpty())
            failure = error;
    }
    // The part files stay in place, so that a later fetch to the same target continues from them.
    if (!failure.isEmpty())
        throw UpdateDownloadError(failure);

    // Joining copies the whole asset, so it runs on a pool thread and leaves the event loop free.
    const QString joined = co_await QtConcurrent::run(joinParts, target, paths);
    if (!joined.isEmpty())
        throw UpdateDownloadError(joined);
    // Removed before the length is checked: if the parts do not add up to total, the next try
    // starts afresh instead of joining the same parts again.
    for (const QString& path : paths)
        QFile::remove(path);
    const qint64 length = lengthOf(target);
    if (length != total) {
        throw UpdateDownloadError(
            QStringLiteral("下载不完整：%1/%2 字节（连接中断），请重试").arg(length).arg(total));
    }
}

QCoro::Task<QString> ReleaseDownload::fetchPart(QUrl url, QString path, qint64 start, qint64 end,
                                                std::function<void(qint64)> grown) {
    QString last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Each attempt measures the file again and asks only for the missing bytes. Retries follow
        // without a pause.
        last = co_await fetchPartOnce(url, path, start, end, grown);
        if (last.isEmpty())
            co_return QString();
    }
    co_return QStringLiteral("分片 %1-%2 重试 %3 次仍失败：").arg(start).arg(end).arg(kAttempts) + last;
}

QCoro::Task<QString> ReleaseDownload::fetchPartOnce(QUrl url, QString path, qint64 start, qint64 end,
                                                    std::function<void(qint64)> grown) {
    const qint64 existing = lengthOf(path);
    // end is inclusive. For the range 100-199, 100 bytes on disk give 199 < 200 and no request is
    // sent; 99 bytes leave one to fetch.
    if (end < start + existing)
        co_return QString();
    QNetworkRequest ranged = request(url);
    // With 40 bytes of the range 100-199 on disk this asks for bytes=140-199, and the pump below
    // gets room for the same 60 bytes.
    ranged.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(start + existing).arg(end).toLatin1());
    LaterPtr<QNetworkReply> reply(_network.get(ranged));
    QNetworkReply* raw = reply.get();
    const auto expired = watchTransfer(raw, {_limits.connect, _limits.partAnswer, _limits.stall});
    const auto pump = pumpInto(raw, path, existing > 0, 206, end - start - existing + 1, grown);
    co_await raw;
    if (const QString failure = finishPump(*pump, raw, *expired); !failure.isEmpty())
        co_return failure;
    const int status = statusOf(raw);
    if (status != 206)
        co_return QStringLiteral("分片请求未得到 206（HTTP %1）").arg(status);
    // The length on disk decides. After a cut transfer the bytes written so far remain, and the
    // next attempt goes on behind them.
    const qint64 length = lengthOf(path);
    if (start + length - 1 >= end)
        co_return QString();
    co_return QStringLiteral("分片中断：%1/%2").arg(length).arg(end - start + 1);
}

QCoro::Task<> ReleaseDownload::fetchWhole(QUrl url, QString target, Progress progress) {
    LaterPtr<QNetworkReply> reply(_network.get(request(url)));
    QNetworkReply* raw = reply.get();
    const auto expired = watchTransfer(raw, {_limits.connect, _limits.wholeAnswer, _limits.stall});
    auto received = std::make_shared<qint64>(0);
    // Starts the target anew, since there is no resuming here, and accepts a body of any length.
    const auto pump = pumpInto(raw, target, false, 200, -1, wholeGrowth(raw, received, progress));
    co_await raw;
    if (const QString failure = finishPump(*pump, raw, *expired); !failure.isEmpty())
        throw UpdateDownloadError(failure);
    const int status = statusOf(raw);
    if (status != 200) {
        throw UpdateDownloadError(QStringLiteral("下载失败：HTTP %1（%2）").arg(status).arg(url.toString()));
    }
    const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
    const qint64 total = length.isValid() ? length.toLongLong() : 0;
    // Only an announced length can be compared; a missing header leaves total at 0.
    if (total >= 1 && *received != total) {
        throw UpdateDownloadError(
            QStringLiteral("下载不完整：%1/%2 字节（连接中断），请重试").arg(*received).arg(total));
    }
}

}  // namespace pavlune
