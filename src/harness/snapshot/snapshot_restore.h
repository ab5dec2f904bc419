#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <vector>

#include "harness/snapshot/snapshot_manifest.h"
#include "harness/store/file_batch.h"

namespace pavlune {

class ConfinedFolder;

namespace snapshot {

// A restore's files checked and staged, ready to be put in place.
struct StagedRestore {
    // The decided batch of the files that checked out; null when none did.
    std::shared_ptr<FileBatch> batch;
    // How many files the batch puts in place.
    qint64 staged = 0;
    // The error texts of the entries left out, in the manifest's order.
    QStringList errors;
    // A failure of the file system: nothing is staged then, and nothing was changed.
    std::exception_ptr error;
};

// Stages a restore of `items` into the data folder `root` from the snapshot's folder `files`, as a
// FileBatch whose journal is in `root`: each copy is streamed through SHA-256 into a file beside
// its target and kept only when its digest is the recorded one, at most `limits.maxBytes` in all.
// A link at a target is replaced by the file when it leads inside the data folder, and refused when
// it leads out. The batch is decided before this returns; until then a kill leaves the data folder
// as it was. Blocking: run it on the thread pool.
StagedRestore stageRestore(std::shared_ptr<const ConfinedFolder> root, std::shared_ptr<const ConfinedFolder> files,
                           std::vector<RestoreItem> items, Limits limits, FileBatch::Watch watch);

}  // namespace snapshot
}  // namespace pavlune
