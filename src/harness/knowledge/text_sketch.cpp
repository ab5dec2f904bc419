#include "harness/knowledge/text_sketch.h"

#include <algorithm>
#include <limits>

#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/text_units.h"

namespace pavlune::knowledge_text {

namespace {

constexpr unsigned kPairBits = 9;

quint16 capped(size_t count) {
    return quint16(std::min<size_t>(count, std::numeric_limits<quint16>::max()));
}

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
    const auto isAscii = [](char byte) { return static_cast<unsigned char>(byte) < 0x80; };
    const auto head = std::find_if_not(utf8.begin(), utf8.end(), isAscii);
    const auto tail = std::find_if_not(utf8.rbegin(), utf8.rend(), isAscii);
    sketch._asciiHead = capped(size_t(head - utf8.begin()));
    sketch._asciiTail = capped(size_t(tail - utf8.rbegin()));
    return sketch;
}

size_t TextSketch::unitsBack(std::string_view utf8, size_t at, qsizetype count) const {
    const size_t back = size_t(count);
    if (at <= _asciiHead)
        return at > back ? at - back : 0;
    if (at >= back && at - back >= utf8.size() - _asciiTail)
        return at - back;
    return knowledge_text::unitsBack(utf8, at, count);
}

size_t TextSketch::unitsAhead(std::string_view utf8, size_t at, qsizetype count) const {
    const size_t ahead = size_t(count);
    if (at + ahead <= _asciiHead)
        return at + ahead;
    if (at >= utf8.size() - _asciiTail)
        return std::min(at + ahead, utf8.size());
    // The ASCII start's characters are passed without counting.
    const size_t passed = at < _asciiHead ? _asciiHead - at : 0;
    return knowledge_text::unitsAhead(utf8, at + passed, count - qsizetype(passed));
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
