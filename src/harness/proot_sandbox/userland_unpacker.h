#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

namespace pavlune {

// Unpacks the root file system archive (tar, plain or gzip) into a folder, streaming from the file on
// a worker thread. Entry names are cleaned (`cleanName`); folders, regular files, symbolic links and
// hard links are written, every other kind is skipped. Nothing is written outside the folder or
// through a symbolic link: an entry whose path passes through a link is skipped, and libarchive's
// secure-extract checks stand behind that. Symbolic links keep their target exactly as stored, so
// absolute targets resolve inside the userland. A hard link becomes a copy of the file it names when
// that was unpacked before, else a file with the entry's own data. Modes come from the archive, less
// the set-user-id and set-group-id bits.
class UserlandUnpacker {
public:
    // Archive bytes read so far and the archive's size; called on the caller's thread.
    using Progress = std::function<void(qint64 read, qint64 size)>;

    // Unpacks `archive` into `folder` (created with its parents). Fails with StateError when the
    // archive cannot be read as a whole; entries that cannot be written are skipped.
    static QCoro::Task<> unpack(QString archive, QString folder, Progress progress);

    // The name an entry is written under: backslashes become "/", leading "./" and "/" are dropped,
    // empty and "." parts removed. A name with a ".." part gives the empty text (the entry is skipped).
    static QString cleanName(const QString& name);
};

}  // namespace pavlune
