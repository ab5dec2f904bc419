/*
 * Asks the platform for a documents path and falls back to the temporary folder, first when that
 * path is empty and again when mkpath fails.
 */
#include "harness/store/data_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace pavlune {

QString DataFolder::documents() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QDir::tempPath() : docs;
}

QString DataFolder::root() {
    const QString preferred = documents() + "/" + kName;
    if (QDir().mkpath(preferred))
        return QDir::cleanPath(preferred);
    return QDir::cleanPath(QDir::tempPath() + "/" + kName);
}

}  // namespace pavlune
