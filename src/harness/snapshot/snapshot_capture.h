#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

#include "harness/core/json.h"
#include "harness/snapshot/snapshot_manifest.h"
#include "harness/store/durable_file.h"

namespace pavlune {

class ConfinedFolder;

namespace snapshot {

// One snapshot to take: everything the job needs, owned by it, so that it runs on a pool thread
// sharing nothing with the event loop.
struct CaptureRequest {
    // The data folder, a descriptor of the job's own.
    std::shared_ptr<const ConfinedFolder> root;
    // The clock when the request started: the id's time.
    QDateTime started;
    QString label;
    bool includeWorkspace = false;
    Limits limits;
};

struct CaptureOutcome {
    // The manifest written; null when nothing was there to copy (the folder is gone again).
    Json manifest;
    // The identity of the manifest file written.
    FileIdentity identity;
    // Paths passed over because a link there leads out of the data folder or loops, or because the
    // path is longer than a manifest records (kPathLimit).
    QStringList refused;
    // A failure of the file system; what was copied so far stays, without a manifest.
    std::exception_ptr error;
};

// The id of a snapshot taken at `time`: "snap-", date, "-", time of day, "-", milliseconds.
QString idAt(const QDateTime& time);

// Takes a snapshot into "snapshots/<id>" of the data folder: a new folder made exclusively (an id
// already taken moves on by a millisecond), each captured file streamed through SHA-256 into
// "files/", the copies synced, then "manifest.json" replaced durably. Every file is opened below
// the data folder's descriptor: links inside are followed (in the workspace not at all), links
// leading out are refused, and a folder is never entered twice on one way down nor is the
// snapshots folder entered at all. Blocking: run it on the thread pool.
CaptureOutcome capture(CaptureRequest request);

}  // namespace snapshot
}  // namespace pavlune
