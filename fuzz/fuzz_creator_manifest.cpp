// A manifest plug-in document from the user, on arbitrary bytes: validated with an allowlist and an
// active id so that every rule runs, and written back in its canonical form when it has the shape.
#include "harness/creator_runtime/creator_manifest.h"
#include "harness/creator_runtime/creator_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pavlune::CreatorValidationContext context;
    context.activeIds.insert(QStringLiteral("base"));
    context.allowlist = QStringList{QStringLiteral("*.example.com"), QStringLiteral("127.0.0.1")};
    (void)pavlune::validateManifestText(text, context).toJson();
    const pavlune::Json value = pavlune::parseJsonOrDiscarded(text);
    if (const auto manifest = pavlune::CreatorManifest::tryParse(value))
        (void)pavlune::dumpLenient(manifest->toJson());
    return 0;
}
