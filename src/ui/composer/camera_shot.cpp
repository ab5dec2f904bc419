/*
 * Takes a single still picture as a coroutine. Camera, capture and session are locals that live
 * across the waits and are destroyed when the coroutine ends. Each wait is limited to 10 seconds,
 * so the whole may take about 20.
 */
#include "ui/composer/camera_shot.h"

#include <qcoro/qcorosignal.h>
#include <QCamera>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <chrono>

namespace pavlune {

bool hasCamera() {
    return !QMediaDevices::defaultVideoInput().isNull();
}

QCoro::Task<std::optional<QString>> takeCameraPicture(QString path) {
    using namespace std::chrono_literals;
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull())
        co_return std::nullopt;
    QCamera camera(device);
    QImageCapture capture;
    capture.setQuality(QImageCapture::HighQuality);
    QMediaCaptureSession session;
    session.setCamera(&camera);
    session.setImageCapture(&capture);
    camera.start();
    // A capture that is ready already may not signal again, so waiting without this check could
    // run into the time limit.
    if (!capture.isReadyForCapture()) {
        const auto ready = co_await qCoro(&capture, &QImageCapture::readyForCaptureChanged, 10s);
        // The signal also reports a change to not ready, so the state is asked again.
        if (!ready || !capture.isReadyForCapture())
            co_return std::nullopt;
    }
    capture.captureToFile(path);
    const auto saved = co_await qCoro(&capture, &QImageCapture::imageSaved, 10s);
    camera.stop();
    if (!saved)
        co_return std::nullopt;
    // imageSaved carries the capture's id and the file name; the second is the result.
    co_return std::get<1>(*saved);
}

}  // namespace pavlune
