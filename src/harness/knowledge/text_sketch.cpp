#include "harness/knowledge/text_sketch.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/text_units.h"

namespace pavlune::knowledge_text {

namespace {

// The runs of two or more word characters of a lower-cased text, as the tokenizer finds them.
std::vector<TextSketch::WordSpan> wordsOf(QStringView lowered) {
    std::vector<TextSketch::WordSpan> words;
    scanTerms(
        lowered,
        [&](QStringView word) {
            const qsizetype start = word.data() - lowered.data();
            words.push_back({start, start + word.size()});
        },
        [](char16_t) {});
    return words;
}

// The bytes of the UTF-8 sequence that `lead` starts, in a plain text.
size_t sequenceBytes(unsigned char lead) {
    return lead < 0x80 ? 1 : (lead < 0xE0 ? 2 : 3);
}

quint16 capped(size_t count) {
    return quint16(std::min<size_t>(count, std::numeric_limits<quint16>::max()));
}

}  // namespace

TextSketch::TextSketch() {
    _marks.fill(kBeyond);
    _pairs.fill(~quint64(0));
    _begins.fill(kBeyond);
    _ends.fill(kBeyond);
    _begins[0] = 0;
}

void TextSketch::markWord(quint64* pairs, QStringView lowered, WordSpan word) {
    markRun(pairs, lowered.sliced(word.start, word.end - word.start));
}

void TextSketch::markQuarters(std::string_view utf8, QStringView lowered, std::span<const WordSpan> words) {
    // Characters are positions in a plain text. Within its ASCII start and end a position tells its byte;
    // between them the bytes are counted alongside.
    const auto fromEnd = [&](qsizetype position) { return size_t(lowered.size() - position); };
    qsizetype at = 0;
    size_t byte = 0;
    const auto byteOf = [&](qsizetype position) {
        if (size_t(position) <= _asciiHead) {
            at = position;
            byte = size_t(position);
        } else if (fromEnd(position) <= _asciiTail) {
            at = position;
            byte = utf8.size() - fromEnd(position);
        }
        for (; at < position; ++at)
            byte += sequenceBytes(static_cast<unsigned char>(utf8[byte]));
        return quint16(byte);
    };
    for (size_t w = 0; w < words.size(); ++w) {
        const size_t quarter = w * kQuarters / words.size();
        if (_begins[quarter] == kBeyond)
            _begins[quarter] = byteOf(words[w].start);
        markWord(&_pairs[2 * quarter], lowered, words[w]);
        _ends[quarter] = byteOf(words[w].end);
    }
}

TextSketch TextSketch::of(std::string_view utf8, QStringView lowered) {
    return of(utf8, lowered, wordsOf(lowered));
}

TextSketch TextSketch::of(std::string_view utf8, QStringView lowered, std::span<const WordSpan> words) {
    TextSketch sketch;
    sketch._pairs.fill(0);
    const UnitWalk walk = walkPlainUnits(utf8, 0, utf8.size(), std::numeric_limits<qsizetype>::max());
    sketch._plain = !utf8.starts_with(kByteOrderMark) && walk.plain;
    const auto isAscii = [](char byte) { return static_cast<unsigned char>(byte) < 0x80; };
    const auto head = std::find_if_not(utf8.begin(), utf8.end(), isAscii);
    const auto tail = std::find_if_not(utf8.rbegin(), utf8.rend(), isAscii);
    sketch._asciiHead = capped(size_t(head - utf8.begin()));
    sketch._asciiTail = capped(size_t(tail - utf8.rbegin()));
    if (sketch._plain)
        sketch.markUnits(utf8, walk.units);
    if (sketch._plain && utf8.size() < kBeyond) {
        sketch._begins.fill(kBeyond);
        sketch.markQuarters(utf8, lowered, words);
    } else {
        // Positions that are no bytes, or bytes past what a quarter can tell: one quarter, the whole text.
        for (const WordSpan word : words)
            markWord(sketch._pairs.data(), lowered, word);
    }
    return sketch;
}

void TextSketch::markUnits(std::string_view utf8, qsizetype units) {
    _units = capped(size_t(units));
    // The marks lie within the first bytes of any text: at most three bytes a character.
    size_t at = 0;
    for (size_t i = 0; i < kMarks && qsizetype(i + 1) * kMarkStep < units; ++i) {
        at = knowledge_text::unitsAhead(utf8, at, kMarkStep);
        _marks[i] = quint16(at);
    }
}

std::pair<qsizetype, size_t> TextSketch::markBeforeUnit(qsizetype unit) const {
    const size_t mark = std::min(size_t(unit / kMarkStep), kMarks);
    if (mark == 0)
        return {0, 0};
    return {qsizetype(mark) * kMarkStep, _marks[mark - 1]};
}

std::pair<qsizetype, size_t> TextSketch::markBeforeByte(size_t at) const {
    // The marks rise: those at or before the byte are counted without a branch on each.
    size_t mark = 0;
    for (const quint16 byte : _marks)
        mark += size_t(byte <= at);
    if (mark == 0)
        return {0, 0};
    return {qsizetype(mark) * kMarkStep, _marks[mark - 1]};
}

size_t TextSketch::byteOfUnit(std::string_view utf8, qsizetype unit) const {
    if (unit <= _asciiHead)
        return size_t(unit);
    if (_units != kBeyond) {
        if (unit >= _units)
            return utf8.size();
        if (unit >= _units - _asciiTail)
            return utf8.size() - size_t(_units - unit);
    }
    auto [from, at] = markBeforeUnit(unit);
    // The ASCII start's characters are passed without counting.
    if (at < _asciiHead)
        from = qsizetype(at = _asciiHead);
    return knowledge_text::unitsAhead(utf8, at, unit - from);
}

qsizetype TextSketch::unitOfByte(std::string_view utf8, size_t at) const {
    if (at <= _asciiHead)
        return qsizetype(at);
    if (_units != kBeyond && at >= utf8.size() - _asciiTail)
        return _units - qsizetype(utf8.size() - at);
    auto [unit, from] = markBeforeByte(at);
    if (from < _asciiHead)
        unit = qsizetype(from = _asciiHead);
    return unit + knowledge_text::unitsIn(utf8, from, at);
}

std::optional<TextSketch::Pairs> TextSketch::pairsOf(QStringView term) {
    TermPairs pairs;
    for (const QChar c : term)
        pairs.add(c.unicode());
    return pairs.pairs();
}

}  // namespace pavlune::knowledge_text
