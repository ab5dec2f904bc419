// A customization document pasted by the user, on arbitrary bytes: read strictly as an import is,
// and when accepted, written out and read back, which must give the same document.
#include <cstdlib>

#include "harness/ui_customization/ui_customization_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto reading = pavlune::UiCustomizationDocument::readImport(text);
    if (!reading.document)
        return 0;
    const std::string written = reading.document->toJson().dump(2);
    const auto again = pavlune::UiCustomizationDocument::readImport(written);
    if (!again.document || again.document->toJson() != reading.document->toJson())
        std::abort();
    return 0;
}
