#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <functional>

#include "harness/core/confined_folder.h"
#include "harness/net/transfer_watch.h"

class QNetworkAccessManager;

namespace pavlune {

// One downloaded file as it landed on disk.
struct FetchedFile {
    qint64 bytes = 0;
    // -1 when the server announced no length.
    qint64 expected = -1;
    // Lower-case hex SHA-256 of the bytes written.
    QString sha256;
};

// Streams one HTTP(S) file to disk for the userland installer, chunk by chunk, hashing what it
// writes. Redirects are followed (never from https to http). Failures are StateErrors with the
// installer's texts, naming the file by the last path segment of its address.
class UserlandFetch {
public:
    // Bytes of this file received so far and its announced length (-1 when unknown), after each chunk.
    using Chunk = std::function<void(qint64 received, qint64 expected)>;

    // The response head must come within `limits.connect + limits.response`, and once it has, no
    // silence may last longer than `limits.stall`. Files are written below `files` (whose path is
    // `filesPath`, for the texts), which must outlive this.
    UserlandFetch(QNetworkAccessManager& http, TransferLimits limits, const ConfinedFolder& files,
                  QString filesPath)
        : _http(http), _limits(limits), _files(files), _filesPath(std::move(filesPath)) {}

    // Replaces the file `target` (relative to the folder) with the body of `url`. Only status 200 is
    // accepted; a body shorter than announced fails with the incomplete-file text, a target whose
    // path leads out of the folder with the refusal.
    QCoro::Task<FetchedFile> toFile(QString url, QString target, Chunk onChunk);

    // The SHA-256 that the checksum file at `url` names for its file: the first word of the file, 64
    // hex digits. Fails when there is none.
    QCoro::Task<QString> checksum(QString url);

    // The last path segment of `url`, which the texts use as the file's name.
    static QString nameOf(const QString& url);

private:
    QNetworkAccessManager& _http;
    TransferLimits _limits;
    const ConfinedFolder& _files;
    QString _filesPath;
};

}  // namespace pavlune
