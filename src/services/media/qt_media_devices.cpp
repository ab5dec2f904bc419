#include <QCamera>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <chrono>

#include "harness/core/signal_wait.h"
#include "services/media/media_devices.h"
#include "services/media/qt_audio_preview.h"

namespace pavlune {

namespace {

// Puts the name of each file `capture` saves in `savedAs`, for as long as the capture lives (a plain
// function: a lambda written inside the coroutine would be taken for one).
void keepSavedName(QImageCapture* capture, QString* savedAs) {
    QObject::connect(capture, &QImageCapture::imageSaved, capture,
                     [savedAs](int, const QString& fileName) { *savedAs = fileName; });
}

class QtMediaDevices : public MediaDevices {
public:
    bool hasCamera() override { return !QMediaDevices::defaultVideoInput().isNull(); }
    QCoro::Task<std::optional<QString>> takeCameraPicture(QString path) override;
    std::unique_ptr<AudioPreview> audioPreview() override { return std::make_unique<QtAudioPreview>(); }
};

QCoro::Task<std::optional<QString>> QtMediaDevices::takeCameraPicture(QString path) {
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
    if (!capture.isReadyForCapture()) {
        const auto ready = co_await signalWithin(&capture, &QImageCapture::readyForCaptureChanged, 10s);
        if (!ready || !capture.isReadyForCapture())
            co_return std::nullopt;
    }
    QString savedAs;
    keepSavedName(&capture, &savedAs);
    capture.captureToFile(path);
    const bool saved = co_await signalWithin(&capture, &QImageCapture::imageSaved, 10s);
    camera.stop();
    if (!saved)
        co_return std::nullopt;
    co_return savedAs;
}

}  // namespace

}  // namespace pavlune

pavlune::MediaDevices* pavlune_media_devices() {
    static pavlune::QtMediaDevices devices;
    return &devices;
}
