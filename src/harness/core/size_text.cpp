/*
 * Picks the unit in steps of 1024 and rounds to one decimal: 1536 bytes give "1.5 KB".
 */
#include "harness/core/size_text.h"

namespace pavlune {

QString sizeText(qint64 bytes) {
    if (bytes < 1024)
        return QString::number(bytes) + " B";
    // The unit is chosen before rounding, so 1048575 reads "1024.0 KB".
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + " KB";
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + " MB";
}

}  // namespace pavlune
