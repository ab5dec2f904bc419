/*
 * Drives the dialog from three fields, _downloading, _done and _error, from which the state, texts
 * and button labels are derived on each read. startDownload hands the release to the install
 * function, whose callbacks come back through progressed and finished; both emit changed() so the
 * view reads everything again. A failure leads back to startDownload, while success ends in close
 * by button or timer.
 */
#include "ui/update_gate/update_dialog_controller.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace pavlune {

namespace {

constexpr qint64 kSpeedAfterMs = 500;
constexpr int kCloseDoneAfterMs = 900;

// The service lives in this coroutine's frame, so awaiting here keeps it alive until the install
// ends; returning its task directly would destroy it too early.
QCoro::Task<InstallOutcome> installWithNewService(UpdateInfo info, UpdateService::Progress progress) {
    const UpdateService service;
    co_return co_await service.downloadAndInstall(std::move(info), std::move(progress));
}

}  // namespace

UpdateDialogController::UpdateDialogController(UpdateInfo info, Install install, QObject* parent)
    : QObject(parent),
      _info(std::move(info)),
      _install(install ? std::move(install) : installWithNewService) {}

// The order of the tests matters and is the same in the other getters: a running download comes
// first, then done, then the error.
QString UpdateDialogController::state() const {
    if (_downloading)
        return QStringLiteral("downloading");
    if (_done)
        return QStringLiteral("done");
    return _error ? QStringLiteral("failed") : QStringLiteral("idle");
}

QString UpdateDialogController::title() const {
    if (_downloading)
        return QStringLiteral("下载更新");
    if (_done)
        return QStringLiteral("更新");
    return QStringLiteral("发现新版本 v") + _info.latest.value_or(QString());
}

QString UpdateDialogController::text() const {
    const QString latest = _info.latest.value_or(QString());
    if (_downloading)
        return QStringLiteral("正在下载 v") + latest + QStringLiteral("…");
    if (_done) {
        return QStringLiteral("下载完成，更新包已通过签名校验：程序即将退出，并以新版本 v") + latest +
               QStringLiteral(" 自动重新启动。");
    }
    if (_error)
        return QStringLiteral("下载 / 安装失败：") + *_error;
    return QStringLiteral("v") + _info.current + QStringLiteral(" → v") + latest +
           QStringLiteral(" · 安装包 ") + UpdateService::formatSize(_info.size);
}

double UpdateDialogController::progress() const {
    // With no total there is nothing to divide by. Otherwise 5 of 20 bytes gives 0.25, and 30 of
    // 20 is held at 1.
    if (_total < 1)
        return -1;
    return std::clamp(double(_received) / double(_total), 0.0, 1.0);
}

QString UpdateDialogController::sizeLine() const {
    // Outside a download the elapsed time counts as 0, which makes speedText return nothing.
    const qint64 elapsed = _downloading && _stopwatch.isValid() ? _stopwatch.elapsed() : 0;
    return UpdateService::formatSize(_received) + QStringLiteral(" / ") + UpdateService::formatSize(_total) +
           speedText(_received, elapsed);
}

QString UpdateDialogController::primaryAction() const {
    if (_downloading)
        return {};
    if (_done)
        return QStringLiteral("关闭");
    return _error ? QStringLiteral("重试") : QStringLiteral("立即下载");
}

QString UpdateDialogController::secondaryAction() const {
    return _downloading || _done ? QString() : QStringLiteral("以后再说");
}

QString UpdateDialogController::speedText(qint64 received, qint64 elapsedMs) {
    // This also keeps a zero time out of the division. 5242880 bytes in 2000 ms are 5 MB in 2 s,
    // shown as " · 2.5 MB/s".
    if (elapsedMs < kSpeedAfterMs)
        return {};
    const double megabytesPerSecond = (double(received) / 1048576.0) / (double(elapsedMs) / 1000.0);
    return QStringLiteral(" · ") + QString::number(megabytesPerSecond, 'f', 1) + QStringLiteral(" MB/s");
}

void UpdateDialogController::startDownload() {
    if (_downloading || _done)
        return;
    _downloading = true;
    _error.reset();
    _received = 0;
    // The release's own size serves until progressed brings a total; without one, 0 makes the bar
    // indeterminate.
    _total = _info.size.value_or(0);
    _stopwatch.start();
    emit changed();
    // The install task may keep the callback longer than the dialog lives, so it holds a guarded
    // pointer instead of `this`.
    QPointer<UpdateDialogController> self(this);
    auto onProgress = [self](qint64 received, qint64 total) {
        if (self)
            self->progressed(received, total);
    };
    // _info is copied because text() still reads it and a retry passes it again.
    QCoro::connect(_install(_info, onProgress), this,
                   [this](const InstallOutcome& outcome) { finished(outcome); });
}

void UpdateDialogController::primary() {
    if (_done)
        close();
    else
        startDownload();
}

void UpdateDialogController::close() {
    // _closed lets closed() go out once, even when the button and the timer both ask for it.
    if (_downloading || _closed)
        return;
    _closed = true;
    emit closed();
}

void UpdateDialogController::progressed(qint64 received, qint64 total) {
    if (_closed)
        return;
    _received = received;
    // A report without a total keeps the size already known.
    if (total > 0)
        _total = total;
    emit changed();
}

void UpdateDialogController::finished(const InstallOutcome& outcome) {
    _stopwatch.invalidate();
    if (_closed)
        return;
    _downloading = false;
    _done = outcome.ok;
    // A missing or empty message gets a general text, so the failed state has something to show;
    // the message is dereferenced only when it holds text.
    if (outcome.ok)
        _error.reset();
    else
        _error =
            outcome.message.value_or(QString()).isEmpty() ? QStringLiteral("未知错误") : *outcome.message;
    emit changed();
    // With `this` as context the timer does nothing once the dialog is destroyed.
    if (_done)
        QTimer::singleShot(kCloseDoneAfterMs, this, &UpdateDialogController::close);
}

}  // namespace pavlune
