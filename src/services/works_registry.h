#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

namespace pavlune {

enum class PvaWorkKind { website, app, script };

// A thing the agent made on disk: a folder holding web pages, an app project or scripts.
struct PvaWork {
    QString name;
    PvaWorkKind kind = PvaWorkKind::script;
    QString path;
    QDateTime lastModified;
    qint64 totalBytes = 0;
    int fileCount = 0;
    std::optional<QString> entryPath;  // the page that opens a web site

    QVariantMap toVariant() const;
};

// Finds the works under the workspace root and the sandbox folder. Reads folders only: hidden
// names are skipped and links are never followed.
class WorksRegistry : public QObject {
    Q_OBJECT
public:
    // The file that marks a folder as an app project (a Qt application's project file).
    static constexpr const char* kAppManifest = "CMakeLists.txt";
    static constexpr int kMaxInspectedFiles = 500;
    static constexpr int kMaxListedFiles = 300;
    static constexpr int kMaxDepth = 4;

    using QObject::QObject;

    // The data folder's "sandbox" folder.
    static QString sandboxFolder();

    // The works under `workspaceRoot` (when not blank) and `sandbox`, newest first.
    static QList<PvaWork> scan(const QString& workspaceRoot, const QString& sandbox = sandboxFolder());
    // The files of one work in walk order, at most 300 and four folder levels.
    static QStringList listFiles(const QString& folder);

    Q_INVOKABLE QVariantList works(const QString& workspaceRoot) const;
    Q_INVOKABLE QStringList files(const QString& folder) const { return listFiles(folder); }
};

}  // namespace pavlune
