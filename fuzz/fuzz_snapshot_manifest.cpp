// A snapshot's manifest as a restore reads it, on arbitrary bytes: the folder it lies in is the data
// folder, which an agent's shell commands can write, so its paths must never name a file outside
// what a capture takes.
#include <cstdlib>

#include "harness/snapshot/snapshot_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pavlune;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Json> manifest = snapshot::parseManifest(bytes);
    if (!manifest)
        return 0;
    const bool workspace = isTrueAt(*manifest, "include_workspace");
    for (const snapshot::RestoreItem& item : snapshot::restoreItems(*manifest)) {
        if (item.path.isEmpty() || item.path.contains(".."))
            std::abort();
        const bool captured = snapshot::isCapturedPath(item.path, workspace);
        if (captured == !item.refusal.isEmpty())
            std::abort();
        if (captured && (item.path.startsWith('/') || item.path.startsWith("snapshots/")))
            std::abort();
    }
    (void)dumpLenient(*manifest);
    return 0;
}
