#pragma once

#include <QString>

namespace pavlune {

// The detail dialogs' file texts. Blocking (they stat and read files): run off the event loop.

// "路径：… 大小：… 修改时间：…", or `missing` + the path when no file is there. `autoUnits` writes
// small sizes in KB (the knowledge pack's form).
QString modelFileText(const QString& path, bool autoUnits, const QString& missing);

// The statistics of the knowledge pack at `path`, read (at most 8 MiB) and parsed only when it lies
// inside `modelsFolder`.
QString packStatsText(const QString& path, const QString& modelsFolder);

}  // namespace pavlune
