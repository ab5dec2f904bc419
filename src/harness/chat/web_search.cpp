/*
 * Fetches two result pages at the same time, picks the hits out with regular expressions and
 * renders them as one numbered plain text. Both parsers lay out their hits through writeResult,
 * and _searchResultPairs reads that layout back into title and link pairs, so the "N. title" and
 * "来源：" lines have to change in both places together. A failed fetch gives an empty page, which
 * parses to an empty text, and that emptiness is what makes _webSearch answer with the second page
 * instead.
 */
#include "harness/chat/web_search.h"

#include <QHash>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QUrlQuery>

#include "harness/core/signal_wait.h"

namespace pavlune {

namespace {

// Shared by both parsers and by _searchResultPairs, so changing it changes what is written and
// what is read back together.
constexpr int kMaxResults = 5;
// Counted in UTF-16 units. parseBingPage applies it; parseDdgPage passes its snippets on at full
// length.
constexpr int kSnippetLimit = 160;

void writeResult(QString& out, int number, const QString& title, const QString& snippet,
                 const QString& link) {
    out += QString::number(number) + ". " + title + "\n";
    if (!snippet.isEmpty())
        out += "   " + snippet + "\n";
    // A hit whose link does not start with "http" keeps its title and snippet but gets no source
    // line, which leaves _searchResultPairs nothing to pair with that title.
    if (link.startsWith(QLatin1String("http")))
        out += QStringLiteral("   来源：") + link + "\n";
}

QStringList groupsOf(const QRegularExpression& pattern, const QString& html, int limit) {
    QStringList groups;
    auto it = pattern.globalMatch(html);
    while (it.hasNext() && groups.size() < limit)
        groups << it.next().captured(1);
    return groups;
}

QString ddgLink(const QString& raw) {
    const QString decoded = QUrl::fromPercentEncoding(raw.toUtf8());
    const QUrl url(decoded);
    if (url.isValid()) {
        const QString u = QUrlQuery(url).queryItemValue("u", QUrl::FullyDecoded);
        // Without a "u" value the whole decoded text is the link, and writeResult then decides by
        // its prefix whether to show it.
        if (!u.isEmpty())
            return u;
    }
    return decoded;
}

// Named references that result pages use; any other name is left as written.
const QHash<QString, QString>& namedEntities() {
    static const QHash<QString, QString> names = {
        {"amp", "&"},         {"lt", "<"},         {"gt", ">"},         {"quot", "\""},
        {"apos", "'"},        {"nbsp", " "},       {"ensp", " "},       {"emsp", " "},
        {"thinsp", " "},      {"ndash", "\u2013"}, {"mdash", "\u2014"}, {"hellip", "\u2026"},
        {"lsquo", "\u2018"},  {"rsquo", "\u2019"}, {"ldquo", "\u201C"}, {"rdquo", "\u201D"},
        {"middot", "\u00B7"}, {"bull", "\u2022"},  {"copy", "\u00A9"},  {"reg", "\u00AE"},
        {"trade", "\u2122"},  {"times", "\u00D7"}, {"laquo", "\u00AB"}, {"raquo", "\u00BB"},
    };
    return names;
}

// The character a numeric reference stands for; U+FFFD for a number that is no character.
QString numericEntity(const QString& digits, int base) {
    bool ok = false;
    const qulonglong code = digits.toULongLong(&ok, base);
    // Code points end at 0x10FFFF, and 0xD800 to 0xDFFF are UTF-16 surrogate halves that mean
    // nothing alone. So "&#65;" gives "A", while "&#xD800;" and "&#0;" give U+FFFD.
    const bool character = ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    const char32_t point = character ? char32_t(code) : U'\uFFFD';
    return QString::fromUcs4(&point, 1);
}

// Decodes every character reference exactly once, left to right: "&amp;lt;" is the text "&lt;".
QString decodeEntities(const QString& text) {
    // The closing semicolon is required, so a bare ampersand as in "AT&T" does not match and is
    // copied through unchanged.
    static const QRegularExpression reference(
        QStringLiteral("&(?:#([0-9]{1,8})|#[xX]([0-9a-fA-F]{1,8})|([A-Za-z][A-Za-z0-9]{1,31}));"));
    QString out;
    // End of the last reference handled, as a position in the source text. For "a&lt;b" the match
    // spans 1 to 5: "a" is copied, "<" appended, `done` becomes 5, and the tail "b" follows after
    // the loop. Replacements go only to `out`, which is never scanned again.
    qsizetype done = 0;
    auto matches = reference.globalMatch(text);
    while (matches.hasNext()) {
        const auto m = matches.next();
        QString replacement;
        if (m.hasCaptured(1))
            replacement = numericEntity(m.captured(1), 10);
        else if (m.hasCaptured(2))
            replacement = numericEntity(m.captured(2), 16);
        else
            replacement = namedEntities().value(m.captured(3), m.captured(0));
        out += QStringView(text).mid(done, m.capturedStart() - done);
        out += replacement;
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

}  // namespace

// A default-constructed QSettings finds its store by the application's organization and name, so
// those must be set before this runs, and the constructor of WebSearch calls it by default. The
// time limit has no preference and keeps its built-in value.
WebSearchPages WebSearchPages::fromSettings() {
    WebSearchPages pages;
    const QSettings settings;
    pages.page1 = QUrl(settings.value("pva.searchPage1", pages.page1.toString()).toString());
    pages.page2 = QUrl(settings.value("pva.searchPage2", pages.page2.toString()).toString());
    return pages;
}

WebSearch::WebSearch(QNetworkAccessManager& network, WebSearchPages pages)
    : _network(&network), _pages(std::move(pages)) {}

QCoro::Task<QString> WebSearch::_webSearch(QString query) {
    // A QCoro task starts running when it is called, so both requests are under way before the
    // first co_await. Both are then awaited even if the first has results: the answer takes as
    // long as the slower page, and neither request is still using this object afterwards.
    auto first = _scrapeBing(query);
    auto second = _scrapeDdg(query);
    const QString one = co_await first;
    const QString two = co_await second;
    co_return one.isEmpty() ? two : one;
}

QCoro::Task<QString> WebSearch::fetch(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // get() leaves the reply to its caller, so the unique_ptr deletes it on each way out of the
    // coroutine.
    std::unique_ptr<QNetworkReply> reply(_network->get(request));
    QNetworkReply* raw = reply.get();
    // One limit for the whole request, body included.
    const bool finished =
        raw->isFinished() || co_await signalWithin(raw, &QNetworkReply::finished, _pages.limit);
    // A timeout, a network error and a status other than 200 all end as the same empty text. A
    // reply with no HTTP status reads as 0 and is refused too. abort() stops a transfer that ran
    // past the limit.
    if (!finished || raw->error() != QNetworkReply::NoError ||
        raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        raw->abort();
        co_return QString();
    }
    // Bytes that are not valid UTF-8 become replacement characters instead of failing the page.
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    co_return QString(decode(raw->readAll()));
}

QCoro::Task<QString> WebSearch::_scrapeBing(QString query) {
    QUrl url = _pages.page1;
    // The path and query are replaced, so a path given in the preference has no effect.
    url.setPath("/search");
    url.setQuery(QUrlQuery{{"q", query}});
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
         "Safari/537.36"},
        {"Accept-Language", "zh-CN,zh;q=0.9"}};
    const QString html = co_await fetch(url, headers);
    co_return parseBingPage(html);
}

QCoro::Task<QString> WebSearch::_scrapeDdg(QString query) {
    QUrl url = _pages.page2;
    url.setPath("/html/");
    url.setQuery(QUrlQuery{{"q", query}});
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36"}};
    const QString html = co_await fetch(url, headers);
    co_return parseDdgPage(html);
}

QString WebSearch::parseBingPage(const QString& html) {
    // The lazy match ends at the first "</li>", and a block with none within 1800 characters is
    // passed over.
    static const QRegularExpression block(
        QStringLiteral("<li class=\"b_algo[^\"]*\">([\\s\\S]{0,1800}?)</li>"));
    static const QRegularExpression heading(
        QStringLiteral("<h2[^>]*><a[^>]*href=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</a>"));
    static const QRegularExpression paragraph(QStringLiteral("<p[^>]*>([\\s\\S]*?)</p>"));
    QString out;
    int written = 0;
    auto blocks = block.globalMatch(html);
    while (blocks.hasNext() && written < kMaxResults) {
        const QString content = blocks.next().captured(1);
        const auto head = heading.match(content);
        // Blocks without a heading link or without title text are skipped before `written` goes
        // up, so the numbers shown stay consecutive.
        if (!head.hasMatch())
            continue;
        const QString title = _stripTags(head.captured(2));
        if (title.isEmpty())
            continue;
        const auto para = paragraph.match(content);
        QString snippet = para.hasMatch() ? _stripTags(para.captured(1)) : QString();
        // Cut only after tags and entities are gone, so neither can be split: 200 units become the
        // first 160 plus "…".
        if (snippet.size() > kSnippetLimit)
            snippet = snippet.left(kSnippetLimit) + "…";
        writeResult(out, ++written, title, snippet, head.captured(1));
    }
    return out.trimmed();
}

QString WebSearch::parseDdgPage(const QString& html) {
    const auto dotAll = QRegularExpression::DotMatchesEverythingOption;
    static const QRegularExpression titleRe(QStringLiteral("<a[^>]*class=\"result__a\"[^>]*>(.*?)</a>"),
                                            dotAll);
    static const QRegularExpression snippetRe(
        QStringLiteral("<a[^>]*class=\"result__snippet\"[^>]*>(.*?)</a>"), dotAll);
    static const QRegularExpression linkRe(QStringLiteral("<a[^>]*class=\"result__a\"[^>]*href=\"([^\"]*)\""),
                                           dotAll);
    const QStringList titles = groupsOf(titleRe, html, kMaxResults);
    const QStringList snippets = groupsOf(snippetRe, html, kMaxResults);
    const QStringList links = groupsOf(linkRe, html, kMaxResults);
    QString out;
    // Titles decide how many results there are. Snippets and links are matched to them by
    // position, and where those lists are shorter the field stays empty.
    for (int i = 0; i < titles.size(); ++i) {
        const QString snippet = i < snippets.size() ? _stripTags(snippets[i]) : QString();
        const QString link = i < links.size() ? ddgLink(links[i]) : QString();
        writeResult(out, i + 1, _stripTags(titles[i]), snippet, link);
    }
    return out.trimmed();
}

QString WebSearch::_stripTags(const QString& html) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = html;
    // Tags go before entities are decoded. In the other order an escaped "&lt;b&gt;", meant as
    // visible text, would become "<b>" and be removed as a tag.
    text.remove(tag);
    return decodeEntities(text).trimmed();
}

Json WebSearch::_searchResultPairs(const QString& text) {
    static const QRegularExpression titleLine(QStringLiteral("^\\d+\\.\\s+(.+)$"));
    static const QRegularExpression sourceLine(QStringLiteral("^来源[：:]\\s*(https?://\\S+)$"));
    Json pairs = Json::array();
    // The latest title still waiting for its source line. Snippet lines match neither pattern and
    // leave it alone, a new title replaces it, and a source line uses it up, so one title never
    // yields two pairs.
    QString pending;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (const auto t = titleLine.match(line); t.hasMatch()) {
            pending = t.captured(1).trimmed();
        } else if (const auto s = sourceLine.match(line); s.hasMatch() && !pending.isEmpty()) {
            pairs.push_back({{"title", u8(pending)}, {"url", u8(s.captured(1))}});
            pending.clear();
            if (pairs.size() >= kMaxResults)
                break;
        }
    }
    return pairs;
}

}  // namespace pavlune
