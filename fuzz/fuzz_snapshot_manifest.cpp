// A snapshot's manifest as a restore reads it, on arbitrary bytes: the folder it lies in is the data
// folder, which an agent's shell commands can write, so its paths must never name a file outside
// what a capture takes, and every entry left out is reported.
#include <cstdlib>
#include <string_view>

#include "harness/core/json_list_cap.h"
#include "harness/snapshot/snapshot_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pavlune;
    const snapshot::Limits limits;
    const ListCappedJson parsed = parseJsonWithListCap(std::string_view(reinterpret_cast<const char*>(data), size),
                                                       "files", size_t(limits.maxFiles));
    if (!parsed.value.is_object())
        return 0;
    const Json& manifest = parsed.value;
    const bool workspace = isTrueAt(manifest, "include_workspace");
    const auto files = manifest.find("files");
    const size_t entries = files != manifest.end() && files->is_array() ? files->size() : 0;
    const std::vector<snapshot::RestoreItem> items = snapshot::restoreItems(manifest);
    if (items.size() != entries || entries > size_t(limits.maxFiles))
        std::abort();
    for (const snapshot::RestoreItem& item : items) {
        if (!item.refusal.isEmpty())
            continue;
        if (!snapshot::isCapturedPath(item.path, workspace) || item.path.isEmpty() || item.path.contains("..") ||
            item.path.contains('\\') || item.path.startsWith('/') || item.path.startsWith("snapshots/"))
            std::abort();
    }
    (void)dumpLenient(manifest);
    return 0;
}
