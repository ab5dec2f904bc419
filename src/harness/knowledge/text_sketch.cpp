#include "harness/knowledge/text_sketch.h"

#include <limits>

#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/text_units.h"

namespace pavlune::knowledge_text {

namespace {

constexpr unsigned kPairBits = 9;

}  // namespace

TextSketch::TextSketch() {
    _pairs.fill(~quint64(0));
}

void TextSketch::mark(Pairs& pairs, char16_t first, char16_t second) {
    // Word characters are ASCII: the pair's 14 bits, spread over the table by a multiplicative hash.
    const quint32 bit = ((quint32(first) << 7 | second) * 0x9E3779B1u) >> (32 - kPairBits);
    pairs[bit / 64] |= quint64(1) << (bit % 64);
}

TextSketch TextSketch::of(std::string_view utf8, QStringView lowered) {
    TextSketch sketch;
    sketch._pairs.fill(0);
    for (qsizetype i = 1; i < lowered.size(); ++i) {
        const char16_t first = lowered[i - 1].unicode();
        const char16_t second = lowered[i].unicode();
        if (isWordChar(first) && isWordChar(second))
            mark(sketch._pairs, first, second);
    }
    sketch._plain = !utf8.starts_with(kByteOrderMark) &&
                    walkPlainUnits(utf8, 0, utf8.size(), std::numeric_limits<qsizetype>::max()).plain;
    return sketch;
}

std::optional<TextSketch::Pairs> TextSketch::pairsOf(QStringView term) {
    if (term.size() < 2)
        return std::nullopt;
    Pairs pairs{};
    for (qsizetype i = 0; i < term.size(); ++i) {
        if (!isWordChar(term[i].unicode()))
            return std::nullopt;
        if (i > 0)
            mark(pairs, term[i - 1].unicode(), term[i].unicode());
    }
    return pairs;
}

}  // namespace pavlune::knowledge_text
