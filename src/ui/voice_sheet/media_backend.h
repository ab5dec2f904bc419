#pragma once

namespace pavlune {

// Chooses Qt Multimedia's FFmpeg back end unless the user chose one (QT_MEDIA_BACKEND): the
// default GStreamer back end of the Debian packages lacks the plug-ins for MP3 from memory and
// reports nothing. Must run before the application object exists.
void selectMediaBackend();

}  // namespace pavlune
