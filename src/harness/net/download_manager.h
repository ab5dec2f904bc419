#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/net/transfer_watch.h"

class QNetworkReply;

namespace pavlune {

class HarnessStore;
class ConfinedFolder;
class BodySink;
struct OpenedParts;

// A download that cannot start or a transfer that failed; the text is shown to the user.
class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One download, changed in place while it runs.
struct DownloadJob {
    QString jobId;
    QString url;
    QString target;
    int chunks = 1;
    qint64 totalBytes = 0;  // -1: the server sent no length; 0: the probe failed
    bool resumable = false;
    QString status = QStringLiteral("running");  // "running", "done", "failed" or "cancelled"
    std::optional<QString> error;
    QString startedAt;
    std::optional<QString> finishedAt;

    Json toJson() const;
};

struct DownloadLimits {
    TransferLimits probe{std::chrono::seconds(10), std::chrono::seconds(15), std::chrono::seconds(15)};
    TransferLimits transfer{std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60)};
};

// Bytes [start, end] of the file, both inclusive.
struct ByteRange {
    qint64 start = 0;
    qint64 end = 0;
    qint64 length() const { return end - start + 1; }
    bool operator==(const ByteRange&) const = default;
};

// Fetches large files over HTTP into the data folder's "downloads" folder: up to four ranged parts
// at once when the server accepts ranges, each kept in its own part file next to the target, so an
// interrupted download continues where it stopped on the next start with the same address. A side
// file (target + ".pavlune_dl.json") records what the part files belong to.
//
// Everything runs on the one event loop; progress is read from the part files' sizes on disk. Every
// file is opened below the data folder's descriptor: a link in the data folder that leads out of
// it (the downloads folder, a part, the side file) is refused, so nothing is written outside.
class DownloadManager {
public:
    static constexpr int kParts = 4;
    static constexpr qint64 kMultiPartThreshold = 1024 * 1024;
    static constexpr const char* kSideFileSuffix = ".pavlune_dl.json";
    // A side file is a few hundred bytes; a larger one is no record of ours.
    static constexpr qint64 kSideFileLimit = 64 * 1024;

    // Transfers go through `network`, which must outlive this.
    DownloadManager(HarnessStore& store, QNetworkAccessManager& network, DownloadLimits limits = {});
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Probes the server and answers the new job while its transfer goes on in the background.
    // `fileName` may be empty: the name then comes from the URL's last path segment. Throws
    // DownloadError for a name that is not a plain file name, for a URL without a path when no
    // name is given, and while another job is still writing the same target.
    QCoro::Task<DownloadJob*> start(QString url, QString fileName = {});

    DownloadJob* job(const QString& jobId) const;

    // {"job_id", "status", "downloaded", "total", "percent", "parts", "target", "error"} from the
    // part files on disk.
    Json progress(const DownloadJob& job) const;

    // Marks a running job "cancelled" and stops its transfers; false for an unknown or ended job.
    bool cancel(const QString& jobId);

    // Whether the job's transfers are still going (a cancelled job stops shortly after `cancel`).
    bool isTransferring(const QString& jobId) const;

    QString folder() const;

    // The byte ranges of `parts` parts of a file of `total` bytes; the last part takes the rest.
    static std::vector<ByteRange> partRanges(qint64 total, int parts);

private:
    struct Probe {
        qint64 length = 0;
        bool ranges = false;
    };

    // Opens the sink for the response in hand, or answers why its body must not be kept.
    using Decide = std::function<QString(QNetworkReply*, BodySink*)>;

    QString targetFor(const QString& url, const QString& fileName) const;
    QCoro::Task<Probe> probe(QString jobId, QString url);
    QCoro::Task<> run(DownloadJob* job);
    void prepareSideFile(const DownloadJob& job) const;
    std::shared_ptr<OpenedParts> openParts(const DownloadJob& job) const;
    QCoro::Task<> fetchPart(DownloadJob* job, int index, ByteRange range);
    QCoro::Task<> fetchWhole(DownloadJob* job);
    QCoro::Task<> stream(DownloadJob* job, QNetworkRequest request, QString entry, Decide decide,
                         QString label);

    QNetworkReply* send(const QString& jobId, const QNetworkRequest& request, bool head);
    void forget(const QString& jobId, QNetworkReply* reply);
    // `forget` for this transfer, for a guard that runs it when the waiting coroutine ends.
    std::function<void()> forgetting(QString jobId, QNetworkReply* reply);
    void throwIfCancelled(const DownloadJob& job) const;

    HarnessStore& _store;
    // The data folder's descriptor, below which every file of a download is opened.
    const ConfinedFolder& _files;
    DownloadLimits _limits;
    QNetworkAccessManager& _http;
    std::vector<std::unique_ptr<DownloadJob>> _jobs;
    int _started = 0;
    // Targets with a run in progress (reserved before the probe), and the live requests by job id.
    QSet<QString> _busyTargets;
    QHash<QString, QString> _runningTargets;  // job id -> target, while its run goes on
    QHash<QString, QList<QPointer<QNetworkReply>>> _transfers;
    bool _closing = false;
    // Last, so that it is gone before anything a late merge would touch.
    Lifeline _lifeline;
};

}  // namespace pavlune
