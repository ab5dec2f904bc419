#include "services/media/qt_audio_preview.h"

namespace pavlune {

QtAudioPreview::QtAudioPreview() {
    _player.setAudioOutput(&_output);
}

QtAudioPreview::~QtAudioPreview() {
    _player.stop();
}

void QtAudioPreview::play(QByteArray audio) {
    _player.stop();
    _player.setSourceDevice(nullptr);
    _audio = std::make_unique<QBuffer>();
    _audio->setData(audio);
    _audio->open(QIODevice::ReadOnly);
    _player.setSourceDevice(_audio.get());
    _player.play();
}

}  // namespace pavlune
