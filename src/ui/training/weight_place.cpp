/*
 * Classifies a weight file by comparing resolved folder paths, and deletes a download by name
 * through ConfinedFolder, rethrowing its errors as std::runtime_error with a text.
 */
#include "ui/training/weight_place.h"

#include <QFileInfo>
#include <system_error>

#include "harness/core/confined_folder.h"

namespace pavlune {

namespace {

// Empty for a folder that does not exist, so the caller must rule out an empty path before
// comparing, or two missing folders would match.
QString realFolder(const QString& folder) {
    return QFileInfo(folder).canonicalFilePath();
}

}  // namespace

WeightPlace weightPlaceOf(const QString& path, const QString& dataFolder) {
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists() || file.fileName().isEmpty())
        return {};
    // Only the parent folder is resolved: a link in "models" to a file elsewhere still counts as
    // Models, under the link's own name.
    const QString folder = realFolder(file.absolutePath());
    WeightPlace place{WeightPlace::Elsewhere, file.fileName()};
    if (folder.isEmpty() || !file.isFile())
        return place;
    if (folder == realFolder(dataFolder + QStringLiteral("/models")))
        place.folder = WeightPlace::Models;
    else if (folder == realFolder(dataFolder + QStringLiteral("/downloads")))
        place.folder = WeightPlace::Downloads;
    return place;
}

void removeDownloadedWeight(const QString& downloadsFolder, const QString& name) {
    try {
        ConfinedFolder(downloadsFolder).remove(name);
    } catch (const ConfinementError&) {
        throw std::runtime_error("路径越界被拒绝：" + name.toStdString());
    } catch (const std::system_error& error) {
        throw std::runtime_error(QString::fromLocal8Bit(error.code().message()).toStdString());
    }
}

}  // namespace pavlune
