// The terms and chunks of a knowledge library's text: any text, also invalid UTF-8 decoded with
// replacements, must give chunks within the size limit, term counts that agree with each other and
// the same excerpt by either way of finding it, the one from the bytes themselves too, with the
// text's sketch or without one.
#include <cstdlib>

#include "harness/knowledge/knowledge_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pavlune::knowledge_text;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    int occurrences = 0;
    for (const TermCount& term : tokenize(text))
        occurrences += term.second;
    if (occurrences != termOccurrences(text))
        std::abort();
    for (const QString& chunk : chunkText(text)) {
        if (chunk.isEmpty() || chunk.size() > 600)
            std::abort();
    }
    const QStringList terms = {text.left(2).toLower(), text.mid(3, 1)};
    const QString excerpt = snippet(text, terms);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ExcerptFinder finder(terms);
    if (excerpt.size() > 222 || finder.excerpt(bytes, TextSketch()).text() != excerpt.toStdString() ||
        finder.excerpt(bytes, TextSketch::of(bytes, text.toLower())).text() != excerpt.toStdString())
        std::abort();
    return 0;
}
