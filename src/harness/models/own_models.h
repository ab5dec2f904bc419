#pragma once

#include <QString>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The user's own models in the data folder's "models" folder: GGUF weight files and knowledge packs.
// The model route's version pool and the distillation topic list the folder through this one class.
class OwnModels {
public:
    static constexpr const char* kFolder = "models";
    static constexpr qint64 kPackSizeLimit = 8 * 1024 * 1024;

    // The GGUF files directly in "models" as {name, path, size, modified}, in name order.
    static Json weights(const HarnessStore& store);
    // The weight files, then the knowledge packs, each with "version", "source" and "kind" (packs
    // also "label").
    static Json list(const HarnessStore& store);
    // Whether `path` is a knowledge pack: a file of at most 8 MiB holding a JSON object whose
    // "type" is "pva-knowledge-pack".
    static bool isKnowledgePack(const QString& path);
};

}  // namespace pavlune
