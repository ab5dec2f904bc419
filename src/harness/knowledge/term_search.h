#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/knowledge/text_sketch.h"

namespace pavlune::knowledge_text {

// Where the first term of an excerpt starts: in UTF-16 units of the lower-cased text (-1 when no
// term occurs) and in bytes of the stored UTF-8 text.
struct TextHit {
    qsizetype position;
    size_t byte;
};

// Finds the first place where any of a few terms occurs in the lower-cased form of a UTF-8 text,
// by a byte search per term that ignores ASCII case, without lower-casing or decoding the text.
// That is the lower-cased text's answer wherever the text up to the hit (and a term's length past
// it) lower-cases character for character with no case but ASCII's; elsewhere it answers nothing
// and the caller decodes the text.
class TermSearch {
public:
    // Nothing unless every term is made of ASCII other than capitals (no text lower-cases to those)
    // and of ideographs, as the tokenizer's terms are.
    static std::optional<TermSearch> of(const QStringList& terms);

    // The first hit in `utf8`; nothing where only the text's decoding tells it.
    std::optional<TextHit> firstHit(std::string_view utf8) const;

    // The first byte where a term starts in a plain text (see TextSketch), npos if none; terms that
    // the sketch rules out are not searched for.
    size_t firstByte(std::string_view utf8, const TextSketch& sketch) const;

private:
    // A term's UTF-8 bytes (a text's byte matches a letter's in either ASCII case), and the pairs the
    // term needs, when it is a word.
    struct Term {
        // Left unset but for the members that construct themselves: every other one is written when
        // the term is read.
        Term() {}

        std::string bytes;
        std::optional<TextSketch::Pairs> pairs;
#if defined(__SSE2__)
        // The first and the last byte in every lane, and the bits a text's byte may differ in from
        // each: made once per query, not once per stretch searched.
        __m128i first;
        __m128i firstCase;
        __m128i last;
        __m128i lastCase;
        // A term of up to 16 bytes: its bytes, their case bits and a bit per byte, so that a start is
        // checked in one compare instead of byte by byte.
        __m128i whole;
        __m128i wholeCase;
        unsigned wholeMask;
#endif
    };

    TermSearch() = default;
    // A term's bytes and pairs, from one reading of its characters; false for a term the search cannot
    // take.
    static bool read(QStringView term, Term& entry);
    // The same for a term that is not a word of two or more characters, into bytes sized for ASCII.
    static bool readMixed(QStringView term, Term& entry);
    // Whether `term` starts at byte `start` of `utf8`, ASCII case aside.
    static bool termStartsAt(std::string_view utf8, size_t start, const Term& term);
    // The first byte from `from` and before `limit` where `term` starts in `utf8`, ASCII case aside;
    // npos if none.
    static size_t firstByteOfTerm(std::string_view utf8, const Term& term, size_t from, size_t limit);
    // The same for a word term in the plain text that `sketch` was made of, within the words of
    // `quarters` (those that may hold it, bit q for quarter q), or `limit` if none.
    static size_t firstByteOfWord(std::string_view utf8, const Term& term, const TextSketch& sketch,
                                  unsigned quarters, size_t limit);

    std::vector<Term> _terms;
    // The most units a term holds.
    qsizetype _longest = 0;
};

}  // namespace pavlune::knowledge_text
