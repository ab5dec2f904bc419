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
        _caseless[lead] = lead != 0xED;
        for (char16_t c = block; c < block + 0x1000 && _caseless[lead]; ++c)
            _caseless[lead] = _lower[c] == c;
    }
}

const UnitLowering& unitLowering() {
    static const UnitLowering lowering;
    return lowering;
}

namespace {

// Kana and ideographs (U+3000..U+9FFF) take the three-byte sequences led by E3..E9.
constexpr unsigned char kFirstKanaLead = 0xE3;
constexpr unsigned char kLastIdeographLead = 0xE9;

bool kanaAndIdeographsCaseless() {
    static const bool caseless = [] {
        for (unsigned lead = kFirstKanaLead; lead <= kLastIdeographLead; ++lead) {
            if (!unitLowering().caseless(static_cast<unsigned char>(lead)))
                return false;
        }
        return true;
    }();
    return caseless;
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

// Whether the 15 bytes at `bytes` (16 readable) are five well-formed characters of kana or
// ideographs: Chinese text passed five characters at a time.
bool fiveKanaOrIdeographs(const unsigned char* bytes) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i fromFirstLead = _mm_sub_epi8(block, _mm_set1_epi8(char(kFirstKanaLead)));
    const __m128i leadSpan = _mm_set1_epi8(char(kLastIdeographLead - kFirstKanaLead));
    const int leads = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(fromFirstLead, leadSpan), fromFirstLead));
    const int tails = _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80))));
    // A lead at every third byte, continuation bytes between them.
    return (leads & 0x7FFF) == 0b001001001001001 && (tails & 0x7FFF) == 0b110110110110110;
#else
    (void)bytes;
    return false;
#endif
}

// Whether the character `unit` (beyond ASCII) keeps the rules of walkPlainUnits.
bool plainBeyondAscii(Utf8Char unit) {
    if (unit.bytes == 0)
        return false;
    const char16_t lowered = unitLowering()(char16_t(unit.code));
    return lowered != 0 && (lowered == unit.code || (lowered >= 0x80 && !isCjk(lowered)));
}

}  // namespace

UnitWalk walkPlainUnits(std::string_view utf8, size_t from, size_t to, qsizetype most) {
    const UnitLowering& lower = unitLowering();
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const bool blocksOfFive = kanaAndIdeographsCaseless();
    to = std::min(to, utf8.size());
    UnitWalk walk{from, 0, true};
    while (walk.at < to && walk.units < most) {
        const size_t ascii = asciiRun(bytes + walk.at, std::min(to - walk.at, size_t(most - walk.units)));
        walk.at += ascii;
        walk.units += qsizetype(ascii);
        if (walk.at >= to || walk.units >= most)
            break;
        if (blocksOfFive && walk.at + 16 <= utf8.size() && walk.at + 15 <= to && walk.units + 5 <= most &&
            fiveKanaOrIdeographs(bytes + walk.at)) {
            walk.at += 15;
            walk.units += 5;
            continue;
        }
        if (plainThreeBytes(utf8, walk.at) && lower.caseless(bytes[walk.at])) {
            walk.at += 3;
            ++walk.units;
            continue;
        }
        const Utf8Char unit = decodedUnitAt(utf8, walk.at);
        if (!plainBeyondAscii(unit)) {
            walk.plain = false;
            break;
        }
        walk.at += unit.bytes;
        ++walk.units;
    }
    return walk;
}

size_t unitsBack(std::string_view utf8, size_t at, qsizetype count) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
#if defined(__SSE2__)
    // A block of 16 bytes that starts fewer characters than are left to go back is passed at once.
    while (at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at - 16));
        const int tails = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80))));
        const int starts = 16 - std::popcount(unsigned(tails));
        if (starts >= count)
            break;
        at -= 16;
        count -= starts;
    }
#endif
    for (; count > 0; --count) {
        do
            --at;
        while ((bytes[at] & 0xC0) == 0x80);
    }
    return at;
}

}  // namespace pavlune::knowledge_text
