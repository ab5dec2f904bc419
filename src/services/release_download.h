#pragma once

#include <qcoro/qcorotask.h>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <stdexcept>

class QNetworkReply;

namespace pavlune {

// A release download that did not complete; the text is shown to the user.
class UpdateDownloadError : public std::runtime_error {
public:
    explicit UpdateDownloadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// How long a request may take to connect, to answer and, once answering, to stay silent.
struct ReleaseDownloadLimits {
    std::chrono::milliseconds connect{8000};
    std::chrono::milliseconds probeAnswer{8000};   // the length and one-byte range probes
    std::chrono::milliseconds partAnswer{20000};   // a ranged part
    std::chrono::milliseconds wholeAnswer{30000};  // the single download
    std::chrono::milliseconds stall{30000};
};

// Fetches one release asset into a file: in up to eight byte ranges at once when the server serves
// ranges, each in a part file beside the target ("<target>.part<i>") that a later try continues
// from its length, then joined; otherwise in one plain request. It has its own network manager,
// gone with it.
class ReleaseDownload {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    static constexpr int kParts = 8;
    static constexpr int kAttempts = 3;

    explicit ReleaseDownload(ReleaseDownloadLimits limits = {}) : _limits(limits) {}

    // `size`: the length the release lists, 0 when unknown. Throws UpdateDownloadError.
    QCoro::Task<> fetch(QUrl url, QString target, qint64 size, Progress progress);

    static QString partPath(const QString& target, int index);

private:
    struct Head {
        int status = 0;
        qint64 length = -1;
    };

    QNetworkRequest request(const QUrl& url) const;
    // The status and length of the reply's first head that is not a redirect, once it arrives.
    static std::shared_ptr<Head> watchHead(QNetworkReply* reply, bool head);
    QCoro::Task<Head> ask(QNetworkRequest request, bool head);
    QCoro::Task<> fetchRanged(QUrl url, QString target, qint64 total, Progress progress);
    // Empty when the part is complete, else the last attempt's failure.
    QCoro::Task<QString> fetchPart(QUrl url, QString path, qint64 start, qint64 end,
                                   std::function<void(qint64)> grown);
    QCoro::Task<QString> fetchPartOnce(QUrl url, QString path, qint64 start, qint64 end,
                                       std::function<void(qint64)> grown);
    QCoro::Task<> fetchWhole(QUrl url, QString target, Progress progress);

    ReleaseDownloadLimits _limits;
    QNetworkAccessManager _network;
};

}  // namespace pavlune
