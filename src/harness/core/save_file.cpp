#include "harness/core/save_file.h"

#include <QSaveFile>

namespace pavlune {

QString saveFileWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The explicit flush: commit() does not notice a buffered write that failed (a full disk), and
    // would put a cut file in place of the old one.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        return file.errorString();
    return {};
}

}  // namespace pavlune
