#pragma once

#include <QString>
#include <optional>

namespace pavlune {

// The preference `key` (the process's QSettings) trimmed, or nothing where it is unset or blank, so
// that the caller keeps its default: how every outside address of the program is read.
std::optional<QString> preferenceText(const char* key);

}  // namespace pavlune
