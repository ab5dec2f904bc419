#pragma once

#include <QFuture>
#include <QString>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The newest `count` records of `collection`, oldest first, as a reader that only looks needs them,
// without waiting for the collection's whole read: while a warm-up still reads the file, they are
// read back from its end on the thread pool (newestAtEnd), so their cost does not grow with the
// history; otherwise they come from the records in memory, the future ready at once. A missing or
// refused file, or one that holds no JSON array, has none; one cut off within an append has the
// newest before the cut, as the store reads it. (Read from the end, the text before them is not
// checked: see newestAtEnd for the damaged files that read otherwise.)
QFuture<std::vector<Json>> newestRecords(const HarnessStore& store, QString collection, size_t count);

}  // namespace pavlune
