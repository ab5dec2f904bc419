#pragma once

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>

#include "services/media/media_devices.h"

namespace pavlune {

class QtAudioPreview : public AudioPreview {
public:
    QtAudioPreview();
    ~QtAudioPreview() override;

    void play(QByteArray audio) override;
    const QIODevice* source() const override { return _player.sourceDevice(); }

private:
    QAudioOutput _output;
    std::unique_ptr<QBuffer> _audio;  // outlives the player, which reads it until it stops
    QMediaPlayer _player;
};

}  // namespace pavlune
