#include "harness/knowledge/term_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "harness/knowledge/knowledge_text.h"
#include "harness/knowledge/text_units.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pavlune::knowledge_text {

namespace {

constexpr size_t kNone = std::string_view::npos;

// ASCII capitals are left out: the lower-cased text holds none, but a search that ignores case
// would find them.
bool searchable(char16_t unit) {
    return (unit < 0x80 && !(unit >= u'A' && unit <= u'Z')) || isCjk(unit);
}

// The bit a byte of the text may differ in from a term's byte: the ASCII case bit for a letter, none
// for any other byte.
char caseBitOf(char byte) {
    return byte >= 'a' && byte <= 'z' ? char(0x20) : char(0);
}

bool matchesAt(const char* text, const char* bytes, size_t length) {
    for (size_t k = 0; k < length; ++k) {
        if (text[k] != bytes[k] && (text[k] | caseBitOf(bytes[k])) != bytes[k])
            return false;
    }
    return true;
}

}  // namespace

std::optional<TermSearch> TermSearch::of(const QStringList& terms) {
    TermSearch search;
    search._terms.reserve(size_t(terms.size()));
    for (const QString& term : terms) {
        if (!read(term, search._terms.emplace_back()))
            return std::nullopt;
        search._longest = std::max(search._longest, term.size());
    }
    return search;
}

bool TermSearch::read(QStringView term, Term& entry) {
    if (term.isEmpty())
        return false;
    const char16_t* const units = term.utf16();
    const size_t size = size_t(term.size());
    // Written here rather than through a UTF-8 encoder, which costs more than the search of a short
    // text: the characters are ASCII (a byte each) or ideographs (three bytes, room made as they come).
    // Nearly every typed term is a word, whose units are its bytes and whose pairs need no checks: its
    // units are copied as they are checked, in one pass. Any other term is read again.
    entry.bytes.resize(size);
    char* const bytes = entry.bytes.data();
    bool word = size >= 2;
    for (size_t k = 0; k < size; ++k) {
        word &= isWordChar(units[k]);
        bytes[k] = char(units[k]);
    }
    if (word) {
        entry.pairs = TextSketch::pairsOfWord(term);
    } else if (!readMixed(term, entry)) {
        return false;
    }
#if defined(__SSE2__)
    entry.first = _mm_set1_epi8(entry.bytes.front());
    entry.firstCase = _mm_set1_epi8(caseBitOf(entry.bytes.front()));
    entry.last = _mm_set1_epi8(entry.bytes.back());
    entry.lastCase = _mm_set1_epi8(caseBitOf(entry.bytes.back()));
    std::array<char, 16> whole{};
    std::memcpy(whole.data(), entry.bytes.data(), std::min(entry.bytes.size(), whole.size()));
    entry.whole = _mm_loadu_si128(reinterpret_cast<const __m128i*>(whole.data()));
    // The case bit on the lanes that hold a-z, all lanes at once: a term is read on every search.
    const __m128i fromA = _mm_sub_epi8(entry.whole, _mm_set1_epi8('a'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(fromA, _mm_set1_epi8('z' - 'a')), fromA);
    entry.wholeCase = _mm_and_si128(letter, _mm_set1_epi8(0x20));
    entry.wholeMask = entry.bytes.size() <= whole.size() ? (1u << entry.bytes.size()) - 1 : 0;
#endif
    return true;
}

bool TermSearch::readMixed(QStringView term, Term& entry) {
    size_t at = 0;
    TextSketch::TermPairs pairs;
    for (const QChar c : term) {
        const char16_t unit = c.unicode();
        if (!searchable(unit))
            return false;
        pairs.add(unit);
        if (unit < 0x80) {
            entry.bytes[at++] = char(unit);
            continue;
        }
        entry.bytes.resize(entry.bytes.size() + 2);
        entry.bytes[at++] = char(0xE0 | (unit >> 12));
        entry.bytes[at++] = char(0x80 | ((unit >> 6) & 0x3F));
        entry.bytes[at++] = char(0x80 | (unit & 0x3F));
    }
    entry.pairs = pairs.pairs();
    return true;
}

bool TermSearch::termStartsAt(std::string_view utf8, size_t start, const Term& term) {
#if defined(__SSE2__)
    if (term.wholeMask != 0 && utf8.size() - start >= 16) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + start));
        const auto equal =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(text, term.wholeCase), term.whole)));
        return (equal & term.wholeMask) == term.wholeMask;
    }
#endif
    return matchesAt(utf8.data() + start, term.bytes.data(), term.bytes.size());
}

size_t TermSearch::firstByteOfTerm(std::string_view utf8, const Term& term, size_t from, size_t limit) {
    const size_t length = term.bytes.size();
    if (utf8.size() < length)
        return kNone;
    const size_t end = std::min(limit, utf8.size() - length + 1);
    const char* const text = utf8.data();
    size_t i = from;
#if defined(__SSE2__)
    // Sixteen starts at once, kept where both the term's first and last byte match.
    const __m128i first = term.first;
    const __m128i firstCase = term.firstCase;
    const __m128i last = term.last;
    const __m128i lastCase = term.lastCase;
    const auto startsAt = [&](size_t at) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + length - 1));
        return unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(atFirst, firstCase), first),
                                            _mm_cmpeq_epi8(_mm_or_si128(atLast, lastCase), last))));
    };
    const auto firstMatch = [&](size_t at, unsigned starts) {
        for (; starts != 0; starts &= starts - 1) {
            const size_t start = at + size_t(std::countr_zero(starts));
            if (termStartsAt(utf8, start, term))
                return start;
        }
        return kNone;
    };
    // Two blocks a step, tested together: most blocks hold no start.
    for (; i + 32 <= end; i += 32) {
        const unsigned low = startsAt(i);
        const unsigned high = startsAt(i + 16);
        if ((low | high) == 0)
            continue;
        if (const size_t found = firstMatch(i, low | (high << 16)); found != kNone)
            return found;
    }
    for (; i + 16 <= end; i += 16) {
        if (const size_t found = firstMatch(i, startsAt(i)); found != kNone)
            return found;
    }
    // The last starts: one more block that ends where they end, less the starts already read.
    if (i < end && end >= 16) {
        const size_t lastBlock = end - 16;
        return firstMatch(lastBlock, startsAt(lastBlock) & ~((1u << (i - lastBlock)) - 1));
    }
#endif
    for (; i < end; ++i) {
        if (termStartsAt(utf8, i, term))
            return i;
    }
    return kNone;
}

size_t TermSearch::firstByte(std::string_view utf8, const TextSketch& sketch) const {
    size_t first = kNone;
    // Each term is searched only before the earliest hit so far. A word term lies inside one of the
    // text's words: it is searched for only among the words of the quarters that may hold it, and
    // most of a query's words are ruled out in all of them, told here without a call.
    for (const Term& term : _terms) {
        if (!term.pairs) {
            first = std::min(first, firstByteOfTerm(utf8, term, 0, first));
        } else if (const unsigned quarters = sketch.quartersHolding(*term.pairs); quarters != 0) {
            first = firstByteOfWord(utf8, term, sketch, quarters, first);
        }
    }
    return first;
}

size_t TermSearch::firstByteOfWord(std::string_view utf8, const Term& term, const TextSketch& sketch,
                                   unsigned quarters, size_t limit) {
    // In text order. Neighbouring quarters that may both hold the term are searched as one stretch:
    // what lies between the words of one and those of the next holds no word.
    while (quarters != 0) {
        const unsigned first = unsigned(std::countr_zero(quarters));
        const unsigned last = first + unsigned(std::countr_one(quarters >> first)) - 1;
        quarters &= ~0u << (last + 1);
        const size_t begin = sketch.wordsBegin(first);
        if (begin >= limit)
            break;
        const size_t found = firstByteOfTerm(utf8, term, begin, std::min(limit, sketch.wordsEnd(last)));
        if (found != kNone)
            return found;
    }
    return limit;
}

std::optional<TextHit> TermSearch::firstHit(std::string_view utf8) const {
    static const TextSketch unknown;
    const size_t first = firstByte(utf8, unknown);
    // The text before the hit must lower-case as it was read, and so must as much after it as a term
    // holds: an earlier start of a longer term reaches that far.
    const UnitWalk before = walkPlainUnits(utf8, 0, first, std::numeric_limits<qsizetype>::max());
    if (!before.plain)
        return std::nullopt;
    if (first == kNone)
        return TextHit{-1, 0};
    if (!walkPlainUnits(utf8, first, kNone, _longest).plain)
        return std::nullopt;
    return TextHit{before.units, first};
}

}  // namespace pavlune::knowledge_text
