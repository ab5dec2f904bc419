#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "harness/core/confined_folder.h"

namespace pavlune {

// Unpacks the root file system archive (tar, plain or gzip) into a folder, streaming from the file on
// a worker thread. Entry names are cleaned (`cleanName`); folders, regular files, symbolic links and
// hard links are written, every other kind is skipped. Every entry is made with *at() calls relative
// to the folder's descriptor, one piece of its path at a time and never through a link: an entry
// whose path passes through a link (or anything but a folder) is skipped, so nothing is written
// outside the folder whatever the archive or the folder holds. Symbolic links are data of the
// userland: they are made with their target exactly as stored, so absolute targets resolve inside the
// userland, and never followed. A hard link becomes a copy of the file it names when that was
// unpacked before, else a file with the entry's own data. Modes come from the archive, less the
// set-user-id and set-group-id bits.
class UserlandUnpacker {
public:
    // Archive bytes read so far and the archive's size; called on the caller's thread.
    using Progress = std::function<void(qint64 read, qint64 size)>;

    // Unpacks `archive` into the folder `folder` (a descriptor of it, O_PATH is enough). Fails with
    // StateError when the archive cannot be read as a whole or the disk takes no more; entries that
    // cannot be written are skipped.
    static QCoro::Task<> unpack(QString archive, FileHandle folder, Progress progress);

    // `unpack` into the folder at `folder`, created with its parents.
    static QCoro::Task<> unpack(QString archive, QString folder, Progress progress);

    // The folder `path` below the folder `root`, each piece opened without following a link and the
    // missing ones made; an invalid handle when a link or something else than a folder is on the way.
    static FileHandle folderBelow(int root, const QString& path);

    // The name an entry is written under: backslashes become "/", leading "./" and "/" are dropped,
    // empty and "." parts removed. A name with a ".." part gives the empty text (the entry is skipped).
    static QString cleanName(const QString& name);
};

}  // namespace pavlune
