#pragma once

#include <QtGlobal>

namespace pavlune {

// The platform name the backend reports about its host ("windows" on Windows).
#ifdef Q_OS_WIN
inline constexpr const char* kHostPlatform = "windows";
#else
inline constexpr const char* kHostPlatform = "linux";
#endif

}  // namespace pavlune
