#include "harness/knowledge/knowledge_text.h"

#include <QHash>
#include <algorithm>

#include "harness/knowledge/key_sort.h"
#include "harness/knowledge/text_units.h"

namespace pavlune::knowledge_text {

namespace {

constexpr qsizetype kChunkChars = 600;
constexpr qsizetype kWindowOverlap = 80;
constexpr qsizetype kSnippetLead = 60;
constexpr qsizetype kSnippetChars = 220;
// Up to this many terms, an excerpt searches the text once per term.
constexpr qsizetype kSearchedTerms = 8;

// Counts terms in order of first occurrence.
class Counter {
public:
    void add(const QString& term) {
        const auto found = _index.constFind(term);
        if (found != _index.cend()) {
            ++_terms[*found].second;
            return;
        }
        _index.insert(term, static_cast<int>(_terms.size()));
        _terms.emplace_back(term, 1);
    }
    std::vector<TermCount> take() { return std::move(_terms); }

private:
    QHash<QString, int> _index;
    std::vector<TermCount> _terms;
};

// ASCII letters compared without case: the tag patterns of page text ignore case for ASCII only.
bool startsWithAsciiCi(QStringView text, qsizetype at, QLatin1StringView pattern) {
    if (at + pattern.size() > text.size())
        return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        char16_t c = text[at + i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        if (c != static_cast<char16_t>(pattern[i].unicode()))
            return false;
    }
    return true;
}

// The first position from `from` where `pattern` starts, its ASCII letters matched without case
// when `ignoreCase`. The first character is looked for by the library's search, which takes whole
// blocks at a time; for a letter it also finds other letters of the same fold, which the comparison
// then turns down.
qsizetype indexOfPattern(QStringView text, qsizetype from, QLatin1StringView pattern, bool ignoreCase) {
    const QChar first = pattern[0];
    const Qt::CaseSensitivity firstCase =
        ignoreCase && first.isLetter() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (qsizetype i = text.indexOf(first, from, firstCase); i >= 0 && i + pattern.size() <= text.size();
         i = text.indexOf(first, i + 1, firstCase)) {
        if (ignoreCase ? startsWithAsciiCi(text, i, pattern) : text.mid(i).startsWith(pattern))
            return i;
    }
    return -1;
}

// The white space of the page patterns' "\s".
bool isPatternSpace(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}

// Replaces every shortest span from `open` to the first `close` after it by `replacement`. Once no
// `close` follows an opening, none follows a later one either, so the scan stops there: one pass.
QString replaceSpans(const QString& text, QLatin1StringView open, QLatin1StringView close, bool ignoreCase,
                     QStringView replacement) {
    const auto find = [&](QLatin1StringView pattern, qsizetype from) {
        return indexOfPattern(text, from, pattern, ignoreCase);
    };
    QString out;
    qsizetype done = 0;
    while (true) {
        const qsizetype start = find(open, done);
        if (start < 0)
            break;
        const qsizetype end = find(close, start + open.size());
        if (end < 0)
            break;
        out += QStringView(text).mid(done, start - done);
        out += replacement;
        done = end + close.size();
    }
    if (done == 0)
        return text;
    out += QStringView(text).mid(done);
    return out;
}

// "<br", optional white space, an optional "/" and ">": a line break.
qsizetype lineBreakTagEnd(QStringView text, qsizetype at) {
    if (!startsWithAsciiCi(text, at, QLatin1StringView("<br")))
        return -1;
    qsizetype i = at + 3;
    while (i < text.size() && isPatternSpace(text[i]))
        ++i;
    if (i < text.size() && text[i] == u'/')
        ++i;
    return i < text.size() && text[i] == u'>' ? i + 1 : -1;
}

// "</" one of p, div, li, h1..h6, tr, then ">": a block end.
qsizetype blockEndTagEnd(QStringView text, qsizetype at) {
    if (!startsWithAsciiCi(text, at, QLatin1StringView("</")))
        return -1;
    static const QLatin1StringView names[] = {
        QLatin1StringView("p>"),  QLatin1StringView("div>"), QLatin1StringView("li>"), QLatin1StringView("tr>"),
        QLatin1StringView("h1>"), QLatin1StringView("h2>"),  QLatin1StringView("h3>"), QLatin1StringView("h4>"),
        QLatin1StringView("h5>"), QLatin1StringView("h6>")};
    for (const QLatin1StringView name : names) {
        if (startsWithAsciiCi(text, at + 2, name))
            return at + 2 + name.size();
    }
    return -1;
}

QString replaceLineTags(const QString& text) {
    QString out;
    qsizetype done = 0;
    for (qsizetype i = text.indexOf(u'<'); i >= 0; i = text.indexOf(u'<', i)) {
        qsizetype end = lineBreakTagEnd(text, i);
        if (end < 0)
            end = blockEndTagEnd(text, i);
        if (end < 0) {
            ++i;
            continue;
        }
        if (out.isEmpty())
            out.reserve(text.size());
        out += QStringView(text).mid(done, i - done);
        out += u'\n';
        done = i = end;
    }
    if (done == 0)
        return text;
    out += QStringView(text).mid(done);
    return out;
}

// "<", at least one character other than ">", then ">": any other tag becomes a space.
QString replaceTags(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'<' && i + 1 < text.size() && text[i + 1] != u'>') {
            const qsizetype close = text.indexOf(u'>', i + 1);
            if (close < 0) {
                out += QStringView(text).mid(i);
                break;
            }
            out += u' ';
            i = close + 1;
            continue;
        }
        out += text[i];
        ++i;
    }
    return out;
}

// Each line trimmed, its runs of spaces and tabs made one space; the lines left empty dropped.
QString collapseLines(const QString& text) {
    // Written in place: the text only shrinks.
    QString out(text.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* write = begin;
    const QStringView all(text);
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        // Trimming first keeps the same text: the ends it strips are white space either way.
        const QStringView line = all.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty())
            continue;
        if (write != begin)
            *write++ = u'\n';
        bool inBlank = false;
        for (const QChar c : line) {
            const bool blank = c == u' ' || c == u'\t';
            if (!blank || !inBlank)
                *write++ = blank ? u' ' : c.unicode();
            inBlank = blank;
        }
    }
    out.truncate(write - begin);
    return out;
}

bool isBlankLine(QStringView line) {
    for (const QChar c : line) {
        if (!isPatternSpace(c))
            return false;
    }
    return true;
}

// Paragraphs: the text between blank lines (a line break, white space, a line break), trimmed.
QStringList paragraphsOf(const QString& text) {
    QStringList paragraphs;
    QStringList lines;
    const auto flush = [&] {
        const QString paragraph = lines.join(u'\n').trimmed();
        if (!paragraph.isEmpty())
            paragraphs << paragraph;
        lines.clear();
    };
    const QList<QStringView> all = QStringView(text).split(u'\n');
    for (qsizetype i = 0; i < all.size(); ++i) {
        // A blank line between two line breaks separates; a blank first or last line only pads.
        const bool inner = i > 0 && i + 1 < all.size();
        if (inner && isBlankLine(all[i])) {
            flush();
            continue;
        }
        lines << all[i].toString();
    }
    flush();
    return paragraphs;
}

}  // namespace

std::vector<TermCount> tokenize(const QString& text) {
    const QString lowered = text.toLower();
    Counter words;
    std::vector<char16_t> cjk;
    scanTerms(
        lowered, [&](QStringView word) { words.add(word.toString()); }, [&](char16_t c) { cjk.push_back(c); });
    std::vector<TermCount> terms = words.take();
    Counter ideographs;
    for (size_t i = 0; i < cjk.size(); ++i) {
        ideographs.add(QString(QChar(cjk[i])));
        if (i + 1 < cjk.size()) {
            const QChar pair[] = {QChar(cjk[i]), QChar(cjk[i + 1])};
            ideographs.add(QString(pair, 2));
        }
    }
    for (TermCount& term : ideographs.take())
        terms.push_back(std::move(term));
    return terms;
}

int termOccurrences(const QString& text) {
    const QString lowered = text.toLower();
    int words = 0;
    int cjk = 0;
    scanTerms(lowered, [&](QStringView) { ++words; }, [&](char16_t) { ++cjk; });
    // Every ideograph counts, and every pair of neighbours.
    return words + (cjk == 0 ? 0 : 2 * cjk - 1);
}

QStringList chunkText(const QString& text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList chunks;
    QString buffer;
    const auto flush = [&] {
        const QString piece = buffer.trimmed();
        if (!piece.isEmpty())
            chunks << piece;
        buffer.clear();
    };
    for (const QString& paragraph : paragraphsOf(normalized.trimmed())) {
        if (paragraph.size() <= kChunkChars) {
            if (buffer.size() + paragraph.size() + 1 > kChunkChars)
                flush();
            if (!buffer.isEmpty())
                buffer += u'\n';
            buffer += paragraph;
            continue;
        }
        flush();
        for (qsizetype start = 0;; start += kChunkChars - kWindowOverlap) {
            const qsizetype end = std::min(start + kChunkChars, paragraph.size());
            chunks << paragraph.mid(start, end - start);
            if (end == paragraph.size())
                break;
        }
    }
    flush();
    return chunks;
}

QString htmlToText(const QString& html) {
    const QStringView space = u" ";
    QString text = replaceSpans(html, QLatin1StringView("<script"), QLatin1StringView("</script>"), true, space);
    text = replaceSpans(text, QLatin1StringView("<style"), QLatin1StringView("</style>"), true, space);
    text = replaceSpans(text, QLatin1StringView("<!--"), QLatin1StringView("-->"), false, space);
    text = replaceTags(replaceLineTags(text));
    // In this order: "&amp;lt;" ends as "<".
    if (text.contains(u'&')) {
        text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    }
    return collapseLines(text);
}

namespace {

// The excerpt of `text` around position `first` of its lower-cased form.
QString excerptAt(const QString& text, qsizetype first) {
    if (first < 0)
        first = 0;
    const qsizetype start = first > kSnippetLead ? first - kSnippetLead : 0;
    const qsizetype end = std::min(start + kSnippetChars, text.size());
    // A lower-cased text may be longer than the text: the position is applied as it is. Line
    // breaks become spaces after the trimming, which strips both alike.
    const QStringView piece = QStringView(text).mid(start, std::max<qsizetype>(0, end - start)).trimmed();
    QString out;
    out.reserve(piece.size() + 2);
    if (start >= 1)
        out += u'…';
    out += piece;
    out.replace(u'\n', u' ');
    if (end < text.size())
        out += u'…';
    return out;
}

// The first position of `lowered` where any of `terms` starts, searched term by term; -1 if none.
qsizetype firstIndexOfAny(const QString& lowered, const QStringList& terms) {
    qsizetype first = -1;
    for (const QString& term : terms) {
        const qsizetype at = lowered.indexOf(term);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    return first;
}

}  // namespace

QString snippet(const QString& text, const QStringList& terms) {
    return excerptAt(text, firstIndexOfAny(text.toLower(), terms));
}

qsizetype ExcerptFinder::firstHitInLowered(QStringView lowered) const {
    if (_hasEmpty)
        return 0;
    const char16_t* data = lowered.utf16();
    for (qsizetype at = 0; at < lowered.size(); ++at) {
        if (!startsAny(data[at]))
            continue;
        if (isWholeTerm(data[at]))
            return at;
        const QStringView rest = lowered.mid(at);
        auto entry = std::lower_bound(_byFirst.begin(), _byFirst.end(), std::pair<char16_t, qsizetype>(data[at], 0));
        for (; entry != _byFirst.end() && entry->first == data[at]; ++entry) {
            if (rest.startsWith(_terms[entry->second]))
                return at;
        }
    }
    return -1;
}

namespace {

// Whether the character at byte `at` of well-formed `text` is white space. ASCII, and the characters
// from U+4000 to U+FFFF (leads 0xE4 and up: no white space among them), are told by their first byte
// without decoding: nearly every excerpt starts and ends with one.
bool isSpaceAt(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return lead == ' ' || (lead >= '\t' && lead <= '\r');
    return lead < 0xE4 && QChar::isSpace(unitAt(text, at).code);
}

// `text` (well-formed, of units of up to three bytes) without the white space on either end.
std::string_view trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && isSpaceAt(text, begin))
        begin += unitAt(text, begin).bytes;
    size_t end = text.size();
    while (end > begin) {
        size_t last = end - 1;
        while ((static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
            --last;
        if (!isSpaceAt(text, last))
            break;
        end = last;
    }
    return text.substr(begin, end - begin);
}

constexpr std::string_view kEllipsis = "…";

// The excerpt of the characters of `utf8` from byte `start` to byte `at`, trimmed of white space on
// both ends.
TextPiece cut(std::string_view utf8, size_t start, size_t at) {
    return {trimmed(utf8.substr(start, at - start)), start > 0, at < utf8.size()};
}

// The excerpt of the plain text `utf8` whose sketch is `sketch` that starts at its character `start`.
TextPiece cutFromUnit(std::string_view utf8, const TextSketch& sketch, qsizetype start) {
    return cut(utf8, sketch.byteOfUnit(utf8, start), sketch.byteOfUnit(utf8, start + kSnippetChars));
}

}  // namespace

ExcerptFinder::ExcerptFinder(const QStringList& terms) : _terms(terms) {
    // A few terms are each searched for on their own; many in one reading of the text.
    if (terms.size() <= kSearchedTerms)
        _search = TermSearch::of(terms);
    if (!_search)
        prepareReading();
}

void ExcerptFinder::prepareReading() {
    const QStringList& terms = _terms;
    _starts.assign(65536 / 64, 0);
    _wholeTerms.assign(65536 / 64, 0);
    // The blocks of 4,096 beyond the first where some term starts, a bit each.
    quint32 termBlocks = 0;
    for (const QString& term : terms) {
        if (term.isEmpty()) {
            _hasEmpty = true;
            continue;
        }
        const char16_t first = term[0].unicode();
        _starts[first / 64] |= quint64(1) << (first % 64);
        termBlocks |= quint32(1) << (first >> 12);
        if (term.size() == 1)
            _wholeTerms[first / 64] |= quint64(1) << (first % 64);
    }
    for (qsizetype i = 0; i < terms.size(); ++i) {
        if (terms[i].size() > 1 && !isWholeTerm(terms[i][0].unicode()))
            _byFirst.emplace_back(terms[i][0].unicode(), i);
    }
    // Those of one first character stay in term order.
    sortByKey(_byFirst, [](const std::pair<char16_t, qsizetype>& term) { return term.first; });
    for (size_t i = _byFirst.size(); i-- > 0;) {
        if (_byFirst[i].first < 0x80)
            _asciiFirst[_byFirst[i].first] = quint32(i);
    }
    const UnitLowering& lower = unitLowering();
    for (char16_t byte = 0; byte < 0x80; ++byte)
        _passOver[byte] = lower(byte) != 0 && !startsAny(lower(byte)) ? 1 : 0;
    for (unsigned lead = 0x80; lead < 0x100; ++lead)
        _passOver[lead] = lower.caseless(static_cast<unsigned char>(lead)) ? 3 : 0;
    for (unsigned block = 1; block < 16; ++block) {
        if (termBlocks & (quint32(1) << block))
            _passOver[0xE0 | block] = 0;
    }
}

ExcerptFinder::Match ExcerptFinder::termGoesOn(std::string_view utf8, size_t at, char16_t first) const {
    const UnitLowering& lower = unitLowering();
    auto entry = first < 0x80 ? _byFirst.begin() + _asciiFirst[first]
                              : std::lower_bound(_byFirst.begin(), _byFirst.end(),
                                                 std::pair<char16_t, qsizetype>(first, 0));
    for (; entry != _byFirst.end() && entry->first == first; ++entry) {
        const QString& term = _terms[entry->second];
        size_t next = at;
        qsizetype k = 1;
        for (; k < term.size() && next < utf8.size(); ++k) {
            const Utf8Char unit = unitAt(utf8, next);
            const char16_t lowered = unit.bytes == 0 ? 0 : lower(char16_t(unit.code));
            if (lowered == 0)
                return Match::Unknown;
            if (lowered != term[k].unicode())
                break;
            next += unit.bytes;
        }
        if (k == term.size())
            return Match::Yes;
    }
    return Match::No;
}

std::optional<TextHit> ExcerptFinder::firstHit(std::string_view utf8) const {
    // Lower-cased unit by unit, the text keeps its positions as long as no unit before the first
    // hit lower-cases to more than one.
    if (_hasEmpty)
        return TextHit{0, 0};
    const UnitLowering& lower = unitLowering();
    // Read through locals: the loops below run once per byte.
    const auto* const bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t size = utf8.size();
    const quint8* const passOver = _passOver.data();
    qsizetype position = 0;
    for (size_t at = 0; at < utf8.size(); ++position) {
        // Most of a text is ASCII or caseless script that starts no term: passed over without the
        // steps below.
        for (;;) {
            const size_t from = at;
            while (at < size && passOver[bytes[at]] == 1)
                ++at;
            position += qsizetype(at - from);
            if (at == size || passOver[bytes[at]] != 3 || !plainThreeBytes(utf8, at))
                break;
            at += 3;
            ++position;
        }
        if (at == utf8.size())
            break;
        const Utf8Char unit = unitAt(utf8, at);
        const char16_t c = unit.bytes == 0 ? 0 : lower(char16_t(unit.code));
        if (c == 0)
            return std::nullopt;
        if (startsAny(c)) {
            if (isWholeTerm(c))
                return TextHit{position, at};
            const Match match = termGoesOn(utf8, at + unit.bytes, c);
            if (match == Match::Unknown)
                return std::nullopt;
            if (match == Match::Yes)
                return TextHit{position, at};
        }
        at += unit.bytes;
    }
    return TextHit{-1, 0};
}

TextPiece ExcerptFinder::pieceOfSketchedText(std::string_view utf8, const TextSketch& sketch) const {
    // Characters are positions: nothing to count but the excerpt's own.
    const size_t first = _search->firstByte(utf8, sketch);
    if (first == std::string_view::npos)
        return cutFromUnit(utf8, sketch, 0);
    return cutFromUnit(utf8, sketch, std::max<qsizetype>(0, sketch.unitOfByte(utf8, first) - kSnippetLead));
}

std::optional<TextPiece> ExcerptFinder::excerptOfPlainText(std::string_view utf8,
                                                           const TextSketch& sketch) const {
    if (utf8.starts_with(kByteOrderMark))
        return std::nullopt;
    const std::optional<TextHit> hit = _search ? _search->firstHit(utf8) : firstHit(utf8);
    if (!hit)
        return std::nullopt;
    // In a plain text, the hit's position is its character.
    if (sketch.plain())
        return cutFromUnit(utf8, sketch, std::max<qsizetype>(0, hit->position - kSnippetLead));
    // Every character before the hit is one unit of one to three bytes.
    const qsizetype lead = hit->position < 0 ? 0 : std::min(hit->position, kSnippetLead);
    const size_t from = hit->position < 0 ? 0 : hit->byte;
    const size_t start = unitsBack(utf8, from, lead);
    // The excerpt's characters, checked to be of one unit each.
    const UnitWalk piece = walkPlainUnits(utf8, start, utf8.size(), kSnippetChars);
    if (!piece.plain)
        return std::nullopt;
    return cut(utf8, start, piece.at);
}

Excerpt ExcerptFinder::excerpt(std::string_view utf8, const TextSketch& sketch) const {
    if (sketch.plain() && _search)
        return Excerpt(pieceOfSketchedText(utf8, sketch));
    return excerptOfOtherText(utf8, sketch);
}

Q_NEVER_INLINE Excerpt ExcerptFinder::excerptOfOtherText(std::string_view utf8,
                                                         const TextSketch& sketch) const {
    if (const std::optional<TextPiece> plain = excerptOfPlainText(utf8, sketch))
        return Excerpt(*plain);
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const QString lowered = text.toLower();
    return Excerpt(excerptAt(text, _search ? firstIndexOfAny(lowered, _terms) : firstHitInLowered(lowered))
                       .toStdString());
}

std::string Excerpt::text() const {
    std::string out;
    out.reserve(_piece.bytes.size() + 2 * kEllipsis.size());
    if (_piece.cutBefore)
        out += kEllipsis;
    const size_t from = out.size();
    out += _piece.bytes;
    if (_piece.bytes.find('\n') != std::string_view::npos)
        std::replace(out.begin() + qsizetype(from), out.end(), '\n', ' ');
    if (_piece.cutAfter)
        out += kEllipsis;
    return out;
}

}  // namespace pavlune::knowledge_text
