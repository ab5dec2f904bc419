#pragma once

#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The machine as the model screens see it when they recommend a model size: platform, processors,
// locale, the models folder and its size, and the physical memory.
class HardwareSummary {
public:
    // The physical memory in GiB from the "MemTotal" line of `meminfo` (the text of /proc/meminfo);
    // nothing when it has no such line or the figure is not positive.
    static std::optional<double> memoryGbFrom(const QString& meminfo);
    // The physical memory of this machine, or nothing when it cannot be read.
    static std::optional<double> physicalMemoryGb();

    // {"ok", "platform", "platform_version", "qt_version", "processors", "locale", "models_dir",
    // "model_bytes_on_disk", "memory_gb" (only when known), "note"}. Never fails.
    static Json of(const HarnessStore& store, std::optional<double> memoryGb);
};

}  // namespace pavlune
