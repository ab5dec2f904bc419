#pragma once

#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The local weight files (".gguf", ".bin") directly in the data folder's "downloads", then
// "models", as {name, path, size, modified}. A file name is listed once: one already found in
// "downloads" is not listed again from "models", so "local:" + name names one file.
Json localWeightFiles(const HarnessStore& store);

// The path of the weight file named `fileName`, by the same listing; nothing when there is none.
std::optional<QString> localWeightPath(const HarnessStore& store, const QString& fileName);

// The quantisation tag in the name of the weight file at `path` (after its last '/'), upper-cased: the
// first of "Q<digits>_K_S", "Q<digits>_K_M", "Q<digits>_0", "F16", "F32" and "BF16" from the left;
// empty when the name has none.
QString quantizationTag(const QString& path);

}  // namespace pavlune
