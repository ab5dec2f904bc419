/*
 * Sets QT_MEDIA_BACKEND to ffmpeg only when unset; a variable set but empty stays.
 */
#include "ui/voice_sheet/media_backend.h"

#include <QByteArray>
#include <QtGlobal>

namespace pavlune {

void selectMediaBackend() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArray("ffmpeg"));
}

}  // namespace pavlune
