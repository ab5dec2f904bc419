#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/knowledge/term_chars.h"
#include "harness/knowledge/term_search.h"

namespace pavlune {

// The text rules of the knowledge libraries: terms, chunks, page text and excerpts. Lengths and
// positions are UTF-16 code units. Pure functions, fuzzed on their own.
namespace knowledge_text {

// A term and how often it occurs.
using TermCount = std::pair<QString, int>;

// Calls `word` for every run of two or more word characters of `lowered`, in text order, and
// `cjk` for every CJK ideograph, in text order. The text must already be lower-cased.
template <typename OnWord, typename OnCjk>
void scanTerms(QStringView lowered, OnWord&& word, OnCjk&& cjk) {
    const qsizetype size = lowered.size();
    qsizetype runStart = -1;
    for (qsizetype i = 0; i <= size; ++i) {
        const char16_t c = i < size ? lowered[i].unicode() : u' ';
        if (isWordChar(c)) {
            if (runStart < 0)
                runStart = i;
            continue;
        }
        if (runStart >= 0 && i - runStart >= 2)
            word(lowered.mid(runStart, i - runStart));
        runStart = -1;
        if (isCjk(c))
            cjk(c);
    }
}

// The terms of `text` with their counts: the Latin words in order of first occurrence, then the
// CJK ideographs and the pairs of neighbouring ideographs (whatever stands between them), in order
// of first occurrence. The text is lower-cased first.
std::vector<TermCount> tokenize(const QString& text);

// The number of term occurrences of `text`: a chunk's stored "length".
int termOccurrences(const QString& text);

// The chunks of a text: paragraphs (split at blank lines) packed in order into chunks of at most
// 600 characters joined by single line breaks; a longer paragraph becomes windows of 600 that each
// start 520 after the one before.
QStringList chunkText(const QString& text);

// The visible text of an HTML page: scripts, styles and comments dropped, line-ending tags made
// line breaks, other tags spaces, six entities decoded, blank runs collapsed and empty lines
// dropped. Linear in the length of the page.
QString htmlToText(const QString& html);

// An excerpt of `text` around the first occurrence of any of `terms` in its lower-cased form: up to
// 220 characters starting at most 60 before it, "…" marking text cut on either side.
QString snippet(const QString& text, const QStringList& terms);

// A piece of a stored text that an excerpt shows, and whether the text was cut on either side of it.
struct TextPiece {
    std::string_view bytes;
    bool cutBefore = false;
    bool cutAfter = false;
};

// An excerpt as a search hands it on: a piece of a stored text, written with "…" where the text was
// cut on either side and line breaks as spaces, so that a hit needs no copy of it; or, where the text
// had to be decoded to find it, a text of its own. A piece is read while the stored text is unchanged.
// A hit moves its excerpt along: a text of its own is shared, so that a move copies a few words.
class Excerpt {
public:
    Excerpt() = default;
    explicit Excerpt(std::string own)
        : _own(std::make_shared<const std::string>(std::move(own))), _piece{*_own, false, false} {}
    explicit Excerpt(TextPiece piece) : _piece(piece) {}

    // The excerpt as written, in UTF-8.
    std::string text() const;

private:
    // Written out already; the piece is all of it.
    std::shared_ptr<const std::string> _own;
    TextPiece _piece;
};

// The excerpts `snippet` gives, for many texts searched with one set of terms, read as stored
// (UTF-8): a few terms (a typed query) are each searched for in the bytes; more are looked for in
// one reading of each text, whatever their number (a whole chat message is hundreds of them), only
// as far as its excerpt reaches.
class ExcerptFinder {
public:
    explicit ExcerptFinder(const QStringList& terms);

    // Written as snippet(text, terms) for the text that `utf8` holds, in UTF-8, whose sketch is
    // `sketch` (or one that knows nothing); a piece of `utf8` where it can be.
    Excerpt excerpt(std::string_view utf8, const TextSketch& sketch) const;

private:
    enum class Match { No, Yes, Unknown };

    // The tables of one reading of the text for all terms.
    void prepareReading();

    // The excerpt of a plain text whose sketch is known, for a search per term: nearly every hit's.
    TextPiece pieceOfSketchedText(std::string_view utf8, const TextSketch& sketch) const;
    // The excerpt of any other text, apart so that the common case above is not slowed by its frame.
    Excerpt excerptOfOtherText(std::string_view utf8, const TextSketch& sketch) const;
    // The excerpt read from the UTF-8 text itself; nothing when that text holds something whose
    // positions only its decoding tells (a character beyond the Basic Multilingual Plane, a
    // malformed sequence, a character that lower-cases to more than one).
    std::optional<TextPiece> excerptOfPlainText(std::string_view utf8, const TextSketch& sketch) const;
    // The first position of the lower-cased text where a term starts; nothing as above.
    std::optional<TextHit> firstHit(std::string_view utf8) const;
    // Whether a term that starts with `first` goes on with the text from byte `at`.
    Match termGoesOn(std::string_view utf8, size_t at, char16_t first) const;
    // The first position of the lower-cased `text` where a term starts; -1 when none does.
    qsizetype firstHitInLowered(QStringView lowered) const;
    bool startsAny(char16_t first) const { return _starts[first / 64] & (quint64(1) << (first % 64)); }
    bool isWholeTerm(char16_t unit) const { return _wholeTerms[unit / 64] & (quint64(1) << (unit % 64)); }

    QStringList _terms;
    // The search of a few terms; when there is none, the tables below read the text once.
    std::optional<TermSearch> _search;
    // The terms of more than one unit by their first character, but for those whose first character
    // is a term of its own: wherever they start, that term does too. A whole message's pairs of
    // ideographs all start with one of its ideographs. A mark per character that starts a term, and
    // per character that is one.
    std::vector<std::pair<char16_t, qsizetype>> _byFirst;
    std::vector<quint64> _starts;
    std::vector<quint64> _wholeTerms;
    // Where the terms of each ASCII first character start in _byFirst, read only for characters that
    // start a term. This table and the next are written only for a reading of the text: a search per
    // term never reads them, and a short query's finder does not pay for clearing them.
    std::array<quint32, 128> _asciiFirst;
    // Per byte: how many bytes a unit it starts takes when that unit may be passed over unread: 1
    // for ASCII whose lower case starts no term (not NUL, which only the text's decoding reads), 3
    // for the lead of a caseless block where no term starts; 0 for any other.
    std::array<quint8, 256> _passOver;
    bool _hasEmpty = false;
};

}  // namespace knowledge_text

}  // namespace pavlune
