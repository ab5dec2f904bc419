#include "harness/knowledge/text_units.h"

#include <QString>
#include <algorithm>
#include <bit>

#include "harness/knowledge/knowledge_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pavlune::knowledge_text {

UnitLowering::UnitLowering() : _lower(0x10000, 0) {
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const QString lowered = QString(QChar(c)).toLower();
        if (lowered.size() == 1)
            _lower[c] = lowered[0].unicode();
    }
    for (unsigned lead = 0xE1; lead <= 0xEF; ++lead) {
        const char16_t block = char16_t((lead & 0x0F) << 12);
        _caseless[lead] = _plainBlock[lead] = lead != 0xED;
        for (char32_t c = block; c < char32_t(block) + 0x1000; ++c) {
            _caseless[lead] = _caseless[lead] && _lower[c] == c;
            _plainBlock[lead] = _plainBlock[lead] && plain(char16_t(c));
        }
    }
}

bool UnitLowering::plain(char16_t c) const {
    const char16_t lowered = _lower[c];
    return lowered != 0 && (lowered == c || (lowered >= 0x80 && !isCjk(lowered)));
}

const UnitLowering& unitLowering() {
    static const UnitLowering lowering;
    return lowering;
}

namespace {

// The three-byte sequences that the block test below passes: leads E1..EF but E2 (the block of the
// Kelvin sign) and ED (whose second byte has a narrower range, and surrogates).
constexpr unsigned char kFirstBlockLead = 0xE1;
constexpr unsigned char kLastBlockLead = 0xEF;
constexpr unsigned char kKelvinLead = 0xE2;
constexpr unsigned char kSurrogateLead = 0xED;

bool blockLeadsPlain() {
    static const bool plain = [] {
        for (unsigned lead = kFirstBlockLead; lead <= kLastBlockLead; ++lead) {
            if (lead != kKelvinLead && lead != kSurrogateLead &&
                !unitLowering().plainBlock(static_cast<unsigned char>(lead)))
                return false;
        }
        return true;
    }();
    return plain;
}

// How many of the `most` bytes at `bytes` are ASCII before the first that is not.
size_t asciiRun(const unsigned char* bytes, size_t most) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= most; i += 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        if (high != 0)
            return i + size_t(std::countr_zero(unsigned(high)));
    }
#endif
    while (i < most && bytes[i] < 0x80)
        ++i;
    return i;
}

// Whether the 15 bytes at `bytes` (16 readable) are five well-formed plain characters of three
// bytes: Chinese text (ideographs, kana, full-width punctuation) passed five characters at a time.
bool fivePlainThreeByteUnits(const unsigned char* bytes) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i fromFirstLead = _mm_sub_epi8(block, _mm_set1_epi8(char(kFirstBlockLead)));
    const __m128i leadSpan = _mm_set1_epi8(char(kLastBlockLead - kFirstBlockLead));
    const __m128i inSpan = _mm_cmpeq_epi8(_mm_min_epu8(fromFirstLead, leadSpan), fromFirstLead);
    const __m128i left = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(char(kKelvinLead))),
                                      _mm_cmpeq_epi8(block, _mm_set1_epi8(char(kSurrogateLead))));
    const int leads = _mm_movemask_epi8(_mm_andnot_si128(left, inSpan));
    const int tails = _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80))));
    // A lead at every third byte, continuation bytes between them.
    return (leads & 0x7FFF) == 0b001001001001001 && (tails & 0x7FFF) == 0b110110110110110;
#else
    (void)bytes;
    return false;
#endif
}

}  // namespace

UnitWalk walkPlainUnits(std::string_view utf8, size_t from, size_t to, qsizetype most) {
    const UnitLowering& lower = unitLowering();
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const bool blocksOfFive = blockLeadsPlain();
    to = std::min(to, utf8.size());
    UnitWalk walk{from, 0, true};
    while (walk.at < to && walk.units < most) {
        const size_t ascii = asciiRun(bytes + walk.at, std::min(to - walk.at, size_t(most - walk.units)));
        walk.at += ascii;
        walk.units += qsizetype(ascii);
        if (walk.at >= to || walk.units >= most)
            break;
        if (blocksOfFive && walk.at + 16 <= utf8.size() && walk.at + 15 <= to && walk.units + 5 <= most &&
            fivePlainThreeByteUnits(bytes + walk.at)) {
            walk.at += 15;
            walk.units += 5;
            continue;
        }
        if (plainThreeBytes(utf8, walk.at) && lower.plainBlock(bytes[walk.at])) {
            walk.at += 3;
            ++walk.units;
            continue;
        }
        const Utf8Char unit = decodedUnitAt(utf8, walk.at);
        if (unit.bytes == 0 || !lower.plain(char16_t(unit.code))) {
            walk.plain = false;
            break;
        }
        walk.at += unit.bytes;
        ++walk.units;
    }
    return walk;
}

namespace {

bool isTail(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

#if defined(__SSE2__)
// The bytes of the 16 at `bytes` that go on a character, all ones each.
__m128i tailsIn(const unsigned char* bytes) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)));
}

// How many characters start in the 16 bytes at `bytes`.
int startsIn(const unsigned char* bytes) {
    // Counted by summing ones: the baseline instruction set has no population count.
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(tailsIn(bytes), _mm_set1_epi8(1)), _mm_setzero_si128());
    return 16 - (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

// The bytes of the 16 at `bytes` where a character starts, a bit each.
unsigned startMask(const unsigned char* bytes) {
    return ~unsigned(_mm_movemask_epi8(tailsIn(bytes))) & 0xFFFF;
}
#endif

}  // namespace

size_t unitsBack(std::string_view utf8, size_t at, qsizetype count) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
#if defined(__SSE2__)
    // A block of 16 bytes that starts fewer characters than are left to go back is passed at once.
    while (at >= 16) {
        const int starts = startsIn(bytes + at - 16);
        if (starts >= count)
            break;
        at -= 16;
        count -= starts;
    }
#endif
    for (; count > 0 && at > 0; --count) {
        do
            --at;
        while (at > 0 && isTail(bytes[at]));
    }
    return at;
}

qsizetype unitsIn(std::string_view utf8, size_t from, size_t to) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    qsizetype units = 0;
#if defined(__SSE2__)
    for (; from + 16 <= to; from += 16)
        units += startsIn(bytes + from);
    // The last starts, from a block that may reach past them, while it lies within the text.
    if (from < to && from + 16 <= utf8.size())
        return units + std::popcount(startMask(bytes + from) & ((1u << (to - from)) - 1));
#endif
    for (; from < to; ++from)
        units += qsizetype(!isTail(bytes[from]));
    return units;
}

size_t unitsAhead(std::string_view utf8, size_t at, qsizetype count) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t size = utf8.size();
#if defined(__SSE2__)
    // A block of 16 bytes that starts no more characters than are left to pass is passed at once; in
    // the block where the character after them starts, it is found among the block's starts.
    while (at + 16 <= size) {
        const int starts = startsIn(bytes + at);
        if (starts > count) {
            unsigned mask = startMask(bytes + at);
            for (; count > 0; --count)
                mask &= mask - 1;
            return at + size_t(std::countr_zero(mask));
        }
        at += 16;
        count -= starts;
    }
#endif
    // On to the start of the character after `count` more, from any byte.
    for (; at < size; ++at) {
        if (!isTail(bytes[at]) && count-- == 0)
            break;
    }
    return at;
}

}  // namespace pavlune::knowledge_text
