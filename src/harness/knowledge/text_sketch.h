#pragma once

#include <QStringView>
#include <array>
#include <optional>
#include <string_view>

#include <QtGlobal>

namespace pavlune::knowledge_text {

// What an excerpt can know of a stored text before reading it, worked out once when its chunk is
// indexed, so that a search reads less of each hit's text:
// - the pairs of neighbouring word characters its lower-cased text holds (hashed into 512 bits): a
//   word term with a pair it lacks cannot occur in it, and is not searched for;
// - whether it is plain: well-formed UTF-8 without a byte-order mark whose every character is one
//   UTF-16 unit that lower-cases to one (ASCII case aside, to nothing a term holds unless to
//   itself), so that its characters are the positions of its lower-cased text;
// - how many bytes at its start and at its end are ASCII, where bytes are characters.
// A sketch made without the text knows nothing: every term may occur, and the text is not plain.
class TextSketch {
public:
    using Pairs = std::array<quint64, 8>;

    TextSketch();

    // The sketch of the text whose UTF-8 is `utf8` and whose lower-cased form is `lowered`.
    static TextSketch of(std::string_view utf8, QStringView lowered);

    // The pairs a term needs to occur: nothing for a term that is not a word of two characters or
    // more (it may occur anywhere).
    static std::optional<Pairs> pairsOf(QStringView term);

    bool mayHold(const Pairs& pairs) const {
        // Without a jump per word: the words are few, and a search mostly asks for pairs a text holds.
        quint64 missing = 0;
        for (size_t i = 0; i < pairs.size(); ++i)
            missing |= pairs[i] & ~_pairs[i];
        return missing == 0;
    }

    bool plain() const { return _plain; }

    // In the plain text `utf8` this sketch was made of: the byte where the character `count` before
    // byte `at` starts (0 when fewer come before), and the byte `count` characters on from the one at
    // `at` (the end when fewer follow). Characters are counted only where the ASCII ends do not tell.
    size_t unitsBack(std::string_view utf8, size_t at, qsizetype count) const;
    size_t unitsAhead(std::string_view utf8, size_t at, qsizetype count) const;

private:
    static void mark(Pairs& pairs, char16_t first, char16_t second);

    Pairs _pairs;
    bool _plain = false;
    // At most these many: a sketch keeps small.
    quint16 _asciiHead = 0;
    quint16 _asciiTail = 0;
};

}  // namespace pavlune::knowledge_text
