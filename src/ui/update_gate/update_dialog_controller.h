#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

#include "services/update_service.h"

namespace pavlune {

// The update dialog's state: offers a newer release, downloads and installs it through the update
// service on the user's word, with progress, sizes and speed. States: "idle", "downloading",
// "done" (the dialog closes itself 900 ms later) and "failed" (retry possible). It cannot be
// dismissed from outside; while downloading it has no button at all.
class UpdateDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the update gate")
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString notesHeading READ notesHeading CONSTANT)
    Q_PROPERTY(QString notes READ notes CONSTANT)
    // received / total within [0, 1]; -1 while the total is unknown (an indeterminate bar).
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString sizeLine READ sizeLine NOTIFY changed)
    // The button labels of the state; empty: no such button.
    Q_PROPERTY(QString primaryAction READ primaryAction NOTIFY changed)
    Q_PROPERTY(QString secondaryAction READ secondaryAction NOTIFY changed)
public:
    using Install = std::function<QCoro::Task<InstallOutcome>(UpdateInfo, UpdateService::Progress)>;

    // `install` defaults to a new UpdateService's downloadAndInstall.
    explicit UpdateDialogController(UpdateInfo info, Install install = {}, QObject* parent = nullptr);

    QString state() const;
    QString title() const;
    QString text() const;
    QString notesHeading() const { return QStringLiteral("更新说明"); }
    QString notes() const { return QStringLiteral("已修复已知问题"); }
    double progress() const;
    QString sizeLine() const;
    QString primaryAction() const;
    QString secondaryAction() const;
    qint64 received() const { return _received; }
    qint64 total() const { return _total; }

    // " · " and the speed in MB/s with one decimal, once 500 ms have passed; else empty.
    static QString speedText(qint64 received, qint64 elapsedMs);

    // "立即下载" and "重试".
    Q_INVOKABLE void startDownload();
    // The primary button: starts the download, or closes the done dialog.
    Q_INVOKABLE void primary();
    // "以后再说" and "关闭"; nothing while downloading.
    Q_INVOKABLE void close();

signals:
    void changed();
    void closed();

private:
    void progressed(qint64 received, qint64 total);
    void finished(const InstallOutcome& outcome);

    UpdateInfo _info;
    Install _install;
    bool _downloading = false;
    bool _done = false;
    std::optional<QString> _error;
    qint64 _received = 0;
    qint64 _total = 0;
    QElapsedTimer _stopwatch;
    bool _closed = false;
};

}  // namespace pavlune
