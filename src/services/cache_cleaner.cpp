#include "services/cache_cleaner.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>
#include <algorithm>

#include "harness/core/size_text.h"
#include "harness/store/data_folder.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const QDir::Filters kEverything =
    QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Deletes one file or link (never what a link points to), adding it to `result`.
bool removeFile(const QFileInfo& file, CacheCleanResult& result) {
    const qint64 size = file.isSymLink() ? 0 : file.size();
    if (!QFile::remove(file.filePath()))
        return false;
    result.freedBytes += size;
    ++result.files;
    return true;
}

// Deletes a folder with everything in it without following links inside it.
void removeFolder(const QString& path) {
    for (const QFileInfo& entry : QDir(path).entryInfoList(kEverything)) {
        if (entry.isDir() && !entry.isSymLink())
            removeFolder(entry.filePath());
        else
            QFile::remove(entry.filePath());
    }
    QDir().rmdir(path);
}

// Everything in the folder goes; files directly met count, folders go with their content uncounted.
void emptyTemporary(const QString& folder, CacheCleanResult& result) {
    for (const QFileInfo& entry : QDir(folder).entryInfoList(kEverything)) {
        if (entry.isDir() && !entry.isSymLink())
            removeFolder(entry.filePath());
        else
            removeFile(entry, result);
    }
}

// Whether `file` is a temporary that a write of the store left behind. One that changed lately may
// belong to a write still in flight, whose rename it would fail.
bool isLeftoverTemporary(const QDir& dataFolder, const QFileInfo& file) {
    return !file.isSymLink() && HarnessStore::isOwnTemporary(dataFolder.relativeFilePath(file.filePath())) &&
           file.lastModified().secsTo(QDateTime::currentDateTime()) >= CacheCleaner::kSettledSeconds;
}

// Partial downloads and the store's leftover temporaries at every depth; a failure ends the work on
// the folder.
void removePartials(const QString& folder, CacheCleanResult& result) {
    const QDir dataFolder(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);  // links to folders are not descended into
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        const bool unneeded =
            CacheCleaner::isPartialDownload(file.fileName()) || isLeftoverTemporary(dataFolder, file);
        if (unneeded && !removeFile(file, result))
            return;
    }
}

void cleanUpdates(const QString& folder, CacheCleanResult& result) {
    QFileInfoList installers;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (CacheCleaner::isPartialDownload(file.fileName())) {
            if (!removeFile(file, result))
                return;
        } else if (CacheCleaner::isInstaller(file.fileName())) {
            installers << file;
        }
    }
    std::stable_sort(installers.begin(), installers.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    for (qsizetype i = 1; i < installers.size(); ++i)
        removeFile(installers[i], result);
}

bool exists(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink();
}

}  // namespace

QString CacheCleanResult::freedText() const {
    return sizeText(freedBytes);
}

QString CacheCleaner::appTempFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? QString() : cache + "/tmp";
}

CacheCleaner::Folders CacheCleaner::defaultFolders() {
    const QString documents = DataFolder::documents();
    return {appTempFolder(), documents + "/ota", documents + "/" + DataFolder::kName};
}

CacheCleanResult CacheCleaner::clean(const Folders& folders) {
    CacheCleanResult result;
    if (exists(folders.appTemp))
        emptyTemporary(folders.appTemp, result);
    if (exists(folders.updates))
        cleanUpdates(folders.updates, result);
    if (exists(folders.dataFolder))
        removePartials(folders.dataFolder, result);
    return result;
}

bool CacheCleaner::isPartialDownload(const QString& fileName) {
    const QString name = fileName.toLower();
    return name.contains(".part") || name.endsWith(".tmp") || name.endsWith(".download") ||
           name.endsWith(".crdownload");
}

bool CacheCleaner::isInstaller(const QString& fileName) {
#ifdef Q_OS_LINUX
    // The update's release archives ("ota") and AppImages.
    return fileName.endsWith(".AppImage", Qt::CaseInsensitive) ||
           fileName.endsWith(".tar.gz", Qt::CaseInsensitive);
#else
    return fileName.endsWith(".apk", Qt::CaseInsensitive);
#endif
}

QVariantMap CacheCleaner::cleanNow() const {
    const CacheCleanResult result = clean();
    return {{"freedBytes", result.freedBytes}, {"files", result.files}, {"freedText", result.freedText()}};
}

}  // namespace pavlune
