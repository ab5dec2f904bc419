#include "harness/knowledge/term_search.h"

#include <algorithm>
#include <bit>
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
bool searchable(QChar c) {
    const char16_t unit = c.unicode();
    return (unit < 0x80 && !(unit >= u'A' && unit <= u'Z')) || isCjk(unit);
}

bool matchesAt(const char* text, const std::string& bytes, const std::string& caseBits) {
    for (size_t k = 0; k < bytes.size(); ++k) {
        if ((text[k] | caseBits[k]) != bytes[k])
            return false;
    }
    return true;
}

}  // namespace

std::optional<TermSearch> TermSearch::of(const QStringList& terms) {
    TermSearch search;
    for (const QString& term : terms) {
        if (term.isEmpty() || !std::all_of(term.begin(), term.end(), searchable))
            return std::nullopt;
        Term entry{term.toStdString(), {}};
        for (const char byte : entry.bytes)
            entry.caseBits += byte >= 'a' && byte <= 'z' ? char(0x20) : char(0);
        search._longest = std::max(search._longest, term.size());
        search._terms.push_back(std::move(entry));
    }
    return search;
}

size_t TermSearch::firstByte(std::string_view utf8, const Term& term, size_t limit) {
    const size_t length = term.bytes.size();
    if (utf8.size() < length)
        return kNone;
    const size_t end = std::min(limit, utf8.size() - length + 1);
    const char* const text = utf8.data();
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen starts at once, kept where both the term's first and last byte match.
    const __m128i first = _mm_set1_epi8(term.bytes.front());
    const __m128i firstCase = _mm_set1_epi8(term.caseBits.front());
    const __m128i last = _mm_set1_epi8(term.bytes.back());
    const __m128i lastCase = _mm_set1_epi8(term.caseBits.back());
    for (; i + 16 <= end; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + length - 1));
        auto starts =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(atFirst, firstCase), first),
                                                     _mm_cmpeq_epi8(_mm_or_si128(atLast, lastCase), last))));
        for (; starts != 0; starts &= starts - 1) {
            const size_t at = i + size_t(std::countr_zero(starts));
            if (matchesAt(text + at, term.bytes, term.caseBits))
                return at;
        }
    }
#endif
    for (; i < end; ++i) {
        if (matchesAt(text + i, term.bytes, term.caseBits))
            return i;
    }
    return kNone;
}

std::optional<TextHit> TermSearch::firstHit(std::string_view utf8) const {
    size_t first = kNone;
    // Each term is searched only before the earliest hit so far.
    for (const Term& term : _terms)
        first = std::min(first, firstByte(utf8, term, first));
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
