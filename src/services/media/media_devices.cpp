#include "services/media/media_devices.h"

#include <QCoreApplication>

#include "harness/core/loaded_library.h"

namespace pavlune {

namespace {

MediaDevices* load() {
    LoadedLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libpavlune_media.so"), -1,
                          QStringLiteral("pavlune_media"));
    decltype(&pavlune_media_devices) devices = nullptr;
    library.take("pavlune_media_devices", devices);
    return devices();
}

}  // namespace

MediaDevices& MediaDevices::system() {
    static MediaDevices* const devices = load();
    return *devices;
}

}  // namespace pavlune
