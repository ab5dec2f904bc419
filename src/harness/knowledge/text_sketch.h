#pragma once

#include <QStringView>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <QtGlobal>

#include "harness/knowledge/term_chars.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pavlune::knowledge_text {

// What an excerpt can know of a stored text before reading it, worked out once when its chunk is
// indexed, so that a search reads less of each hit's text:
// - the pairs of neighbouring word characters its lower-cased text holds, per quarter of its words
//   (hashed into 128 bits each): a word term lies inside one word, so it is searched for only in the
//   stretches of the quarters that hold all its pairs, each from its first word to the end of its
//   last (in a plain text; any other has one quarter that spans the whole text);
// - whether it is plain: well-formed UTF-8 without a byte-order mark whose every character is one
//   UTF-16 unit that lower-cases to one (ASCII case aside, to nothing a term holds unless to
//   itself), so that its characters are the positions of its lower-cased text;
// - how many bytes at its start and at its end are ASCII, where bytes are characters;
// - in a plain text, how many characters it holds and where every 32nd of its first ones starts, so
//   that an excerpt's ends are found by counting at most 31 characters instead of all it spans.
// A sketch made without the text knows nothing: every term may occur, and the text is not plain.
class TextSketch {
public:
    // The pairs of one quarter, or of a term.
    using Pairs = std::array<quint64, 2>;
    static constexpr size_t kQuarters = 4;

    // Where a run of two or more word characters starts and ends in a lower-cased text.
    struct WordSpan {
        qsizetype start;
        qsizetype end;
    };

    TextSketch();

    // The sketch of the text whose UTF-8 is `utf8` and whose lower-cased form is `lowered`.
    static TextSketch of(std::string_view utf8, QStringView lowered);
    // The same, from the words of `lowered` in text order, found by a reader that walks it anyway.
    static TextSketch of(std::string_view utf8, QStringView lowered, std::span<const WordSpan> words);

    // The pairs a term needs to occur: nothing for a term that is not a word of two characters or
    // more (it may occur anywhere).
    static std::optional<Pairs> pairsOf(QStringView term);

    // The pairs of a term known to be a word of two characters or more, without checking it.
    static Pairs pairsOfWord(QStringView word) {
        Pairs pairs{};
        markRun(pairs.data(), word);
        return pairs;
    }

    // The same, told from a term's characters handed in one at a time, for a reader that reads them
    // for more than their pairs.
    class TermPairs {
    public:
        void add(char16_t c) {
            _word = _word && isWordChar(c);
            if (_word && _count > 0)
                mark(_pairs.data(), _previous, c);
            _previous = c;
            ++_count;
        }
        std::optional<Pairs> pairs() const {
            return _word && _count >= 2 ? std::optional<Pairs>(_pairs) : std::nullopt;
        }

    private:
        Pairs _pairs{};
        qsizetype _count = 0;
        char16_t _previous = 0;
        bool _word = true;
    };

    // The quarters whose words may hold a term with these pairs, bit q for quarter q (an empty quarter
    // holds none). All four are told at once, without a branch per quarter: which of them hold a
    // term is not predictable.
    unsigned quartersHolding(const Pairs& pairs) const {
        static_assert(kQuarters == 4, "the quarters are told two at a time");
#if defined(__SSE2__)
        const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.data()));
        const auto missing = [&](size_t quarter) {
            return _mm_andnot_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&_pairs[2 * quarter])),
                                    wanted);
        };
        // Two quarters at once: each lane a quarter's missing pairs folded into 64 bits, which hold the
        // term where all of them are zero (both halves).
        const auto holding = [&](size_t quarter) {
            const __m128i low = missing(quarter);
            const __m128i high = missing(quarter + 1);
            const __m128i folded = _mm_or_si128(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
            const __m128i zero = _mm_cmpeq_epi32(folded, _mm_setzero_si128());
            const __m128i both = _mm_and_si128(zero, _mm_shuffle_epi32(zero, _MM_SHUFFLE(2, 3, 0, 1)));
            return unsigned(_mm_movemask_pd(_mm_castsi128_pd(both)));
        };
        return holding(0) | holding(2) << 2;
#else
        const auto holds = [&](size_t quarter) {
            const quint64* held = &_pairs[2 * quarter];
            return unsigned(((pairs[0] & ~held[0]) | (pairs[1] & ~held[1])) == 0) << quarter;
        };
        return holds(0) | holds(1) | holds(2) | holds(3);
#endif
    }
    bool mayHold(const Pairs& pairs) const {
        return quartersHolding(pairs) != 0;
    }

    // Where a quarter's words begin and end in the text's bytes; npos for the end of any text, and
    // both npos when it holds no word.
    size_t wordsBegin(size_t quarter) const { return byteAt(_begins[quarter]); }
    size_t wordsEnd(size_t quarter) const { return byteAt(_ends[quarter]); }

    bool plain() const { return _plain; }

    // In the plain text `utf8` this sketch was made of: the byte where its character `unit` starts
    // (the end when it holds fewer), and how many characters come before the one at byte `at`.
    // Characters are counted only where the ASCII ends do not tell, from the nearest mark before.
    size_t byteOfUnit(std::string_view utf8, qsizetype unit) const;
    qsizetype unitOfByte(std::string_view utf8, size_t at) const;

private:
    // Marks a byte beyond any text that the quarters can tell apart: texts this long are one quarter.
    static constexpr quint16 kBeyond = 0xFFFF;
    // Every this many characters a mark: enough marks for a chunk of the chunker's 600.
    static constexpr qsizetype kMarkStep = 32;
    static constexpr size_t kMarks = 18;

    static constexpr unsigned kPairBits = 7;

    // Inline: a query's terms mark their pairs on every search.
    static void mark(quint64* pairs, char16_t first, char16_t second) {
        // Word characters are ASCII: the pair's 14 bits, spread over the table by a multiplicative hash.
        const quint32 bit = ((quint32(first) << 7 | second) * 0x9E3779B1u) >> (32 - kPairBits);
        pairs[bit / 64] |= quint64(1) << (bit % 64);
    }
    // The pairs of a run of word characters.
    static void markRun(quint64* pairs, QStringView run) {
        for (qsizetype i = 1; i < run.size(); ++i)
            mark(pairs, run[i - 1].unicode(), run[i].unicode());
    }
    static size_t byteAt(quint16 at) { return at == kBeyond ? std::string_view::npos : at; }
    // The quarters of a plain text: its words split evenly in text order.
    void markQuarters(std::string_view utf8, QStringView lowered, std::span<const WordSpan> words);
    // The pairs of one word into the pairs of one quarter.
    static void markWord(quint64* pairs, QStringView lowered, WordSpan word);
    // The marks of a plain text of `units` characters.
    void markUnits(std::string_view utf8, qsizetype units);
    // The nearest mark at or before a character or a byte: its character and its byte.
    std::pair<qsizetype, size_t> markBeforeUnit(qsizetype unit) const;
    std::pair<qsizetype, size_t> markBeforeByte(size_t at) const;

    std::array<quint64, 2 * kQuarters> _pairs;
    std::array<quint16, kQuarters> _begins;
    std::array<quint16, kQuarters> _ends;
    bool _plain = false;
    // At most these many: a sketch keeps small.
    quint16 _asciiHead = 0;
    quint16 _asciiTail = 0;
    // The characters of a plain text shorter than kBeyond bytes, else kBeyond; the byte where character
    // kMarkStep * (i + 1) starts (kBeyond past the text's end).
    quint16 _units = kBeyond;
    std::array<quint16, kMarks> _marks;
};

}  // namespace pavlune::knowledge_text
