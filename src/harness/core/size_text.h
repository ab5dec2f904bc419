#pragma once

#include <QString>

namespace pavlune {

// A byte count as people read it: "0 B", "1.5 KB", "2.0 MB".
QString sizeText(qint64 bytes);

}  // namespace pavlune
