#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

class QIODevice;

namespace pavlune {

// Plays one encoded audio file held in memory at a time.
class AudioPreview {
public:
    virtual ~AudioPreview() = default;

    // Plays `audio`, stopping what played before.
    virtual void play(QByteArray audio) = 0;
    // The device the last audio is read from; null before the first play.
    virtual const QIODevice* source() const = 0;
};

// The system's camera and audio output, through Qt Multimedia in the library `pavlune_media`.
class MediaDevices {
public:
    virtual ~MediaDevices() = default;

    // Whether the system has a camera to take a picture with.
    virtual bool hasCamera() = 0;
    // One picture from the system's first camera at high quality, saved to `path`; nothing without
    // a camera, or when the camera fails or does not answer in time (as a cancelled pick).
    virtual QCoro::Task<std::optional<QString>> takeCameraPicture(QString path) = 0;
    virtual std::unique_ptr<AudioPreview> audioPreview() = 0;

    // The library beside the program, loaded by the first call. Throws StateError naming it when it
    // cannot be loaded; a later call tries again.
    static MediaDevices& system();
};

}  // namespace pavlune

// The one function the library exports: its devices, which live as long as the process.
extern "C" Q_DECL_EXPORT pavlune::MediaDevices* pavlune_media_devices();
