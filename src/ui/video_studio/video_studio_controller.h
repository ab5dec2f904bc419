#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>
#include <chrono>
#include <memory>

#include "harness/video_studio/video_studio.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class HarnessStore;

// The video studio "视频工作室": builds the auto-edit command of a form (clips, output, subtitles,
// music, size and rate), runs it as a recorded job through the sandbox shell, shows the last result
// and the job history. A job that outlasts the shell runner's time limit is killed there and fails;
// the page says that this is why.
class VideoStudioController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the video studio's controller")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariant built READ built NOTIFY changed)
    Q_PROPERTY(QVariant lastRun READ lastRun NOTIFY changed)
    Q_PROPERTY(QVariantList jobs READ jobs NOTIFY changed)
public:
    // Without a connected backend: every job fails with this text and runs nothing.
    static const QString kPreviewShellText;
    static VideoStudio::Shell previewShell();

    // `store` null: the page shows the load failure. `runLimit` is how long the shell lets a
    // command run.
    VideoStudioController(HarnessStore* store, VideoStudio::Shell shell, std::chrono::milliseconds runLimit,
                          QObject* parent = nullptr);
    ~VideoStudioController() override;

    bool loading() const { return _loading; }
    bool ready() const { return _studio != nullptr; }
    bool running() const { return _running; }
    const QString& error() const { return _error; }
    // {command, dependencyCheck, importCheck} of the last build; undefined before one.
    QVariant built() const;
    // {ok, heading, status, error, info, output}; undefined before a run.
    QVariant lastRun() const;
    QVariantList jobs() const;

    // The form as the view holds it: {assets, output, subtitles, music, width, height, fps} (texts).
    static VideoStudio::Job jobOf(const QVariantMap& form);
    // What a failed job's error means for the user: a kill at the time limit is said as such.
    QString explained(const Json& job, const QString& error) const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void generate(const QVariantMap& form);
    Q_INVOKABLE void run(const QVariantMap& form);
    Q_INVOKABLE void deleteJob(int index);
    Q_INVOKABLE QString dependencyCheck() const;

    QCoro::Task<> runNow(QVariantMap form);

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    std::optional<Json> _build(const QVariantMap& form);
    void _refreshJobs();

    HarnessStore* _store;
    VideoStudio::Shell _shell;
    std::chrono::milliseconds _runLimit;
    // Shared with a running job, which outlives the page (its record is still written).
    std::shared_ptr<VideoStudio> _studio;
    Json _jobs = Json::array();
    std::optional<Json> _built;
    std::optional<Json> _lastRun;
    bool _loading = true;
    bool _running = false;
    QString _error;
};

}  // namespace pavlune
