/*
 * Walks the workspace and sandbox folders and reports what was made there. scan treats each direct
 * subfolder of a root as one possible work and the loose files of the root as another; inspect
 * gathers flags, sizes and the best start page bottom-up in DirArtifacts, and workOf turns the
 * result into a PvaWork. listFiles is a separate walk for the files of one work. Nothing is
 * cached, so each call reads the disk again, within the limits on depth and count.
 */
#include "services/works_registry.h"

#include <QDir>
#include <algorithm>

#include "harness/store/data_folder.h"

namespace pavlune {

namespace {

// The entries of a folder without following links, hidden names left out.
QFileInfoList entriesOf(const QString& folder, QDir::SortFlags sort = QDir::Unsorted) {
    QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, sort);
    entries.removeIf([](const QFileInfo& entry) { return entry.fileName().startsWith('.'); });
    return entries;
}

// Takes either kind of slash and ignores trailing ones: "/home/u/site/" gives "site". A path of
// slashes alone gives an empty name.
QString baseName(const QString& path) {
    const QStringList pieces = QString(path).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

bool isIndexPage(const QString& path) {
    return baseName(path).compare(QLatin1String("index.html"), Qt::CaseInsensitive) == 0;
}

// What one folder holds.
struct DirArtifacts {
    bool web = false;
    bool app = false;
    bool scripts = false;
    qint64 totalBytes = 0;
    int fileCount = 0;
    // Starts at the epoch so that the first file with a later time replaces it in std::max.
    QDateTime lastModified = QDateTime::fromMSecsSinceEpoch(0);
    std::optional<QString> entryPath;
    // Belongs to entryPath and changes together with it; -1 while there is no page.
    qint64 entrySize = -1;

    bool any() const { return web || app || scripts; }

    // Each file adds to count, bytes and time, whether or not its name marks a kind. Images beside
    // a page therefore count as part of the web site.
    void addFile(const QFileInfo& file) {
        ++fileCount;
        totalBytes += file.size();
        lastModified = std::max(lastModified, file.lastModified());
        const QString name = file.fileName().toLower();
        if (name.endsWith(".html") || name.endsWith(".htm")) {
            web = true;
            offerEntry(file.filePath(), file.size());
        } else if (name == QString::fromLatin1(WorksRegistry::kAppManifest).toLower()) {
            app = true;
        } else if (name.endsWith(".py") || name.endsWith(".sh")) {
            scripts = true;
        }
    }

    // An index page beats any other page whatever its size; between two of the same rank the
    // larger wins, and a tie keeps the one held. With "about.html" of 9000 bytes held, an
    // "index.html" of 200 replaces it, and no other ordinary page can take its place afterwards.
    void offerEntry(const QString& path, qint64 size) {
        const bool currentIsIndex = entryPath && isIndexPage(*entryPath);
        const bool replace = isIndexPage(path) ? (!currentIsIndex || entrySize < size)
                                               : (!entryPath || (!currentIsIndex && entrySize < size));
        if (replace) {
            entryPath = path;
            entrySize = size;
        }
    }

    // Adds a subfolder's findings. Unlike offerEntry, it keeps an index page already held even
    // when the subfolder's index page is larger, so "docs/index.html" does not displace one found
    // before it.
    void merge(const DirArtifacts& sub) {
        web = web || sub.web;
        app = app || sub.app;
        scripts = scripts || sub.scripts;
        totalBytes += sub.totalBytes;
        fileCount += sub.fileCount;
        lastModified = std::max(lastModified, sub.lastModified);
        if (!sub.entryPath)
            return;
        const bool mineIsIndex = entryPath && isIndexPage(*entryPath);
        const bool subIsIndex = isIndexPage(*sub.entryPath);
        if (!entryPath || (subIsIndex && !mineIsIndex) ||
            (!subIsIndex && !mineIsIndex && entrySize < sub.entrySize)) {
            entryPath = sub.entryPath;
            entrySize = sub.entrySize;
        }
    }
};

// Returns nothing for a folder without pages, manifest or scripts at any level read. A subfolder
// of images alone is thus not merged, and its files are missing from the work's totals.
std::optional<DirArtifacts> inspect(const QString& folder, int depth) {
    DirArtifacts found;
    for (const QFileInfo& entry : entriesOf(folder)) {
        // Tested between entries and counted per folder: with 499 files counted, a subfolder that
        // reports 500 is still merged and gives 999.
        if (found.fileCount >= WorksRegistry::kMaxInspectedFiles)
            break;
        if (entry.isDir()) {
            // scan starts at depth 1, so files are read down to the fourth level and folders below
            // that are not opened.
            if (depth < WorksRegistry::kMaxDepth) {
                if (const std::optional<DirArtifacts> sub = inspect(entry.filePath(), depth + 1))
                    found.merge(*sub);
            }
        } else if (entry.isFile()) {
            found.addFile(entry);
        }
    }
    return found.any() ? std::optional(found) : std::nullopt;
}

// Looks only at files directly in the root: scan has already inspected its subfolders as works of
// their own, and going into them would count their files twice.
std::optional<DirArtifacts> inspectLoose(const QString& folder) {
    DirArtifacts found;
    for (const QFileInfo& entry : entriesOf(folder)) {
        if (found.fileCount >= WorksRegistry::kMaxInspectedFiles)
            break;
        if (entry.isFile())
            found.addFile(entry);
    }
    return found.any() ? std::optional(found) : std::nullopt;
}

PvaWork workOf(const QString& path, const DirArtifacts& found) {
    // A folder with several kinds is named by the first that applies: web pages, then the app
    // manifest. Script is what remains, which holds because callers pass only findings with at
    // least one flag set.
    const PvaWorkKind kind = found.web   ? PvaWorkKind::website
                             : found.app ? PvaWorkKind::app
                                         : PvaWorkKind::script;
    return {baseName(path),  kind,           path, found.lastModified, found.totalBytes,
            found.fileCount, found.entryPath};
}

// Depth-first in path order, files and folders mixed, so the list is the same on each run and the
// limit cuts it at the same place.
void walk(const QString& folder, int depth, QStringList& files) {
    if (depth > WorksRegistry::kMaxDepth || files.size() >= WorksRegistry::kMaxListedFiles)
        return;
    QFileInfoList entries = entriesOf(folder);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.filePath() < b.filePath(); });
    for (const QFileInfo& entry : entries) {
        // Repeated inside the loop because a subfolder just walked may have filled the list.
        if (files.size() >= WorksRegistry::kMaxListedFiles)
            return;
        if (entry.isFile())
            files << entry.filePath();
        else if (entry.isDir())
            walk(entry.filePath(), depth + 1, files);
    }
}

}  // namespace

QVariantMap PvaWork::toVariant() const {
    // Indexed by the enumerator's value, so the order must stay that of PvaWorkKind.
    static const char* const kinds[] = {"website", "app", "script"};
    return {{"name", name},
            {"kind", QString::fromLatin1(kinds[int(kind)])},
            {"path", path},
            {"lastModified", lastModified},
            {"totalBytes", totalBytes},
            {"fileCount", fileCount},
            {"entryPath", entryPath ? QVariant(*entryPath) : QVariant()}};
}

QString WorksRegistry::sandboxFolder() {
    return DataFolder::documents() + "/" + DataFolder::kName + "/sandbox";
}

QList<PvaWork> WorksRegistry::scan(const QString& workspaceRoot, const QString& sandbox) {
    QStringList roots;
    if (!workspaceRoot.trimmed().isEmpty())
        roots << workspaceRoot.trimmed();
    // Compared as text; a workspace that is the sandbox itself is scanned once and its works are
    // not listed twice.
    if (!roots.contains(sandbox))
        roots << sandbox;

    QList<PvaWork> works;
    for (const QString& root : roots) {
        if (!QFileInfo::exists(root))
            continue;
        for (const QFileInfo& entry : entriesOf(root)) {
            if (!entry.isDir())
                continue;
            if (const std::optional<DirArtifacts> found = inspect(entry.filePath(), 1))
                works << workOf(entry.filePath(), *found);
        }
        // The root itself becomes a work, under its own folder name, when scripts or pages lie
        // directly in it.
        if (const std::optional<DirArtifacts> loose = inspectLoose(root))
            works << workOf(root, *loose);
    }
    // Stable, so works with equal times keep the order in which they were found, the workspace
    // before the sandbox.
    std::stable_sort(works.begin(), works.end(),
                     [](const PvaWork& a, const PvaWork& b) { return a.lastModified > b.lastModified; });
    return works;
}

QStringList WorksRegistry::listFiles(const QString& folder) {
    QStringList files;
    // Starts at 1 like inspect in scan, so both reach equally deep into a work.
    walk(folder, 1, files);
    return files;
}

QVariantList WorksRegistry::works(const QString& workspaceRoot) const {
    QVariantList list;
    for (const PvaWork& work : scan(workspaceRoot))
        list << work.toVariant();
    return list;
}

}  // namespace pavlune
