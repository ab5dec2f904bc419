#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace pavlune {

// How a weight file of `size` bytes is cut into `requested` parts (limited to 2..10): equal parts of
// `partLength` bytes, the last one shorter; small files give fewer parts.
struct SplitPlan {
    qint64 partLength = 0;
    int parts = 0;

    static SplitPlan of(qint64 size, int requested);
    // The bytes of part `number` (from 1): its offset and length.
    qint64 offsetOf(int number) const { return (number - 1) * partLength; }
    qint64 lengthOf(int number, qint64 size) const;
};

// Cuts the weight file at `path` into numbered part files beside it ("<file>.part1" …, named after
// the file where its links lead), copying in
// fixed blocks so that no part is ever held in memory. Each part is written under a temporary name,
// synced and renamed over its final name only when complete; on a failure the parts this run made
// are removed and the failure is thrown (std::runtime_error with the text the page shows). Only a
// regular file inside `modelsFolder` is cut. Blocking: runs off the event loop.
QStringList splitWeightFile(const QString& path, int requested, const QString& modelsFolder);

// Whether `path` names a regular file inside `folder` once every link is resolved.
bool isInsideFolder(const QString& path, const QString& folder);

}  // namespace pavlune
