#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

namespace pavlune {

// Whether the system has a camera to take a picture with.
bool hasCamera();

// One picture from the system's first camera at high quality, saved to `path`; nothing without a
// camera, or when the camera fails or does not answer in time (as a cancelled pick).
QCoro::Task<std::optional<QString>> takeCameraPicture(QString path);

}  // namespace pavlune
