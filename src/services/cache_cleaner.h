#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace pavlune {

// What a cleaning freed.
struct CacheCleanResult {
    qint64 freedBytes = 0;
    int files = 0;

    // The freed bytes for people: "B" below 1 KiB, then "KB", from 1 MiB on "MB", one decimal.
    QString freedText() const;
};

// Frees disk space on the user's request: empties the application's own temporary folder, deletes
// unfinished downloads in the data folder and the update folder, and keeps only the newest
// installer there. In the data folder the temporaries that the store's interrupted writes left
// behind go too. Links are removed as links; what they point to is never touched.
class CacheCleaner : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A temporary of the store unchanged for this long belongs to no write in flight.
    static constexpr qint64 kSettledSeconds = 600;

    // The folders a cleaning works on, in order.
    struct Folders {
        QString appTemp;     // emptied whole
        QString updates;     // partial downloads and all installers but the newest
        QString dataFolder;  // partial downloads only
    };

    // The temporary folder only this application writes: its cache location + "/tmp". Every
    // feature that writes temporary files puts them here.
    static QString appTempFolder();
    // The application's temporary folder, the documents folder's "ota" and "pavlune_harness".
    static Folders defaultFolders();

    // Never fails: what cannot be read or deleted is skipped.
    static CacheCleanResult clean(const Folders& folders = defaultFolders());

    // Whether a file name is an unfinished download.
    static bool isPartialDownload(const QString& fileName);
    // Whether a file name is an installer package of this platform.
    static bool isInstaller(const QString& fileName);

    // {"freedBytes", "files", "freedText"}.
    Q_INVOKABLE QVariantMap cleanNow() const;
};

}  // namespace pavlune
