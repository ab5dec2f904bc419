// The visible text of a fetched web page: any page gives lines that are neither empty nor padded,
// in one pass over the page.
#include <cstdlib>

#include "harness/knowledge/knowledge_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = pavlune::knowledge_text::htmlToText(page);
    if (text.isEmpty())
        return 0;
    for (const QString& line : text.split(u'\n')) {
        if (line.isEmpty() || line != line.trimmed() || line.contains(QStringLiteral("  ")))
            std::abort();
    }
    return 0;
}
