#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// The newest `count` records (objects), oldest first, of the record collection file open as `fd`,
// of which the first `size` bytes are read, found by reading back from the file's end only as far
// as they lie: their cost does not grow with the history before them. Every element passed on the
// way is parsed, so what is found is what reading the whole file gives, unless the file is damaged
// before them (broken text earlier on, or cut off by a crash just after a closing bracket inside its
// last record's list of at least `count` records). Nothing when the end does not settle it: the file
// does not end with its array's closing bracket (cut off, no array, text after it), or an element
// on the way does not parse; the caller then reads the whole file. Throws std::system_error (named
// `name`) when a read fails.
std::optional<std::vector<Json>> newestAtEnd(int fd, qint64 size, size_t count, const QString& name);

}  // namespace pavlune
