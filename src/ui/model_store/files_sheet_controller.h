#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <memory>
#include <optional>

#include "ui/page_host/action_guard.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// One download this sheet started, keyed by the file's path in the repository.
struct FileJob {
    QString jobId;
    QString name;
    double percent = 0;
    qint64 downloaded = 0;
    qint64 total = 0;
    QString status = QStringLiteral("running");  // "running", "done", "failed" or "cancelled"
    QString error;
};

// The files sheet of one hub repository: its GGUF files, the quantised sibling repositories when
// it has none, and the downloads started here with their progress, polled every 900 ms only while
// a job runs and the window is on screen (not minimised).
class FilesSheetController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the store page opens the files sheet")
    Q_PROPERTY(QString repoName READ repoName NOTIFY changed)
    Q_PROPERTY(QString repoDesc READ repoDesc NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString quantError READ quantError NOTIFY changed)
    Q_PROPERTY(QString quantIntro READ quantIntro NOTIFY changed)
    Q_PROPERTY(QVariantList files READ files NOTIFY changed)
    Q_PROPERTY(QVariantList quantRepos READ quantRepos NOTIFY changed)
    Q_PROPERTY(bool resumed READ resumed WRITE setResumed NOTIFY resumedChanged)
    Q_PROPERTY(bool polling READ polling NOTIFY changed)
public:
    FilesSheetController(PageRequest request, QString repoPath, QString repoName, QString repoDesc,
                         QObject* parent = nullptr,
                         std::chrono::milliseconds pollInterval = std::chrono::milliseconds(900));

    QString repoName() const { return _repoName; }
    QString repoDesc() const { return _repoDesc; }
    QString repoPath() const { return _repoPath; }
    // "loading", "error", "files", "searching", "siblings", "none" or "quantError".
    QString body() const;
    QString error() const { return _error; }
    QString quantError() const { return _quantError; }
    QString quantIntro() const;
    QVariantList files() const;
    QVariantList quantRepos() const;
    bool resumed() const { return _resumed; }
    // Whether the window is shown and not minimised: the poll runs only then.
    void setResumed(bool resumed);
    bool polling() const { return _timer.isActive(); }

    Q_INVOKABLE void retryFiles() { loadFiles(); }
    Q_INVOKABLE void retryQuant() { findQuantRepos(); }
    Q_INVOKABLE void switchRepo(int index);
    Q_INVOKABLE void download(int index);

    QCoro::Task<> loadFiles();
    QCoro::Task<> findQuantRepos();
    QCoro::Task<> startDownload(QString path, QString name);
    QCoro::Task<> poll();

signals:
    void changed();
    void resumedChanged();
    void toast(const QString& text);
    // A download of this sheet finished in the last poll round.
    void downloaded();

private:
    struct File {
        QString path;
        QString name;
        qint64 size;
    };
    struct Sibling {
        QString path;
        QString name;
        int fileCount;
    };
    ActionGuard::Action _startAction(QString repoPath, QString path,
                                     std::shared_ptr<std::optional<PageReply>> answer);
    QCoro::Task<> _requestStart(QString repoPath, QString path, std::shared_ptr<std::optional<PageReply>> answer);
    static QList<Sibling> _byPath(QList<Sibling> siblings);
    void _ensureTimer();
    void _stopTimer();
    bool _anyRunning() const;
    void _showToast(const QString& text);

    QString _repoPath;
    QString _repoName;
    QString _repoDesc;
    QList<File> _files;
    QStringList _jobOrder;  // the jobs' file paths in the order they started
    QHash<QString, FileJob> _jobs;
    QList<Sibling> _quantRepos;
    bool _searchingQuant = false;
    QString _quantError;
    bool _loading = true;
    QString _error;
    QTimer _timer;
    bool _polling = false;
    bool _resumed = true;
    ActionGuard _starts;
};

}  // namespace pavlune
