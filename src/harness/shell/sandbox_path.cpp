/*
 * Finds where a path really leads and answers it only if that lies inside a given root, also for
 * files yet to be created. Links are resolved in the part that is on disk, the missing rest is put
 * back as text, and the joined result is compared with the root.
 */
#include "harness/shell/sandbox_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace pavlune {

namespace {

bool presentOnDisk(const QString& path) {
    const QFileInfo info(path);
    // `exists()` follows links and is false for a dangling one. Counting the link as present stops
    // the climb there, and its empty canonical path then refuses the whole path.
    return info.exists() || info.isSymLink();
}

bool isRootOfFileSystem(const QString& path) {
    return QFileInfo(path).path() == path;
}

}  // namespace

QString realPathInside(const QString& realRoot, const QString& path, bool followLast) {
    if (realRoot.isEmpty())
        return {};
    QString existing = QDir::cleanPath(path);
    QStringList missing;
    const auto stepUp = [&] {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    };
    if (!followLast && !isRootOfFileSystem(existing))
        stepUp();
    while (!presentOnDisk(existing)) {
        if (isRootOfFileSystem(existing))
            return {};
        stepUp();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return {};
    // With only /s/a on disk, /s/a/new/f climbs to /s/a, collects "new" and "f", and is joined
    // again here.
    const QString full = missing.isEmpty() ? real : QDir::cleanPath(real + "/" + missing.join('/'));
    // The added slash keeps /box2 from passing as a path inside /box.
    const bool inside =
        full == realRoot || full.startsWith(realRoot.endsWith('/') ? realRoot : realRoot + "/");
    return inside ? full : QString();
}

QString realFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace pavlune
