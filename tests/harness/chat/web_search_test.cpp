/*
 * Checks the text side of web search without a network: tag stripping, two result page parsers and
 * the reading back of a finished result list. The tests feed small hand-written HTML or text to
 * WebSearch, mostly comparing the whole output, so numbering, indentation and the "来源：" line are
 * fixed here. _searchResultPairs reads the same list form that the page parsers write.
 */
#include "harness/chat/web_search.h"

#include "support/test_support.h"

using namespace pavlune;

namespace {

// The second class and the extra attributes keep the parser from relying on one exact spelling of
// the tags.
QString bingBlock(const QString& href, const QString& title, const QString& snippet) {
    return "<li class=\"b_algo x\"><h2 class=\"t\"><a target=\"_blank\" href=\"" + href + "\">" + title +
           "</a></h2><div><p class=\"s\">" + snippet + "</p></div></li>";
}

TEST(WebSearchParseTest, StripTagsDecodesEveryReferenceOnce) {
    // Decoding is a single pass: "&amp;lt;" stops at "&lt;" and does not go on to "<". Zero, a
    // surrogate and a number past U+10FFFF become U+FFFD, while unknown or unfinished references
    // stay as written.
    const std::pair<QString, QString> cases[] = {
        {"<b>A</b> &amp; B&nbsp; ", "A & B"},
        {"&lt;x&gt; &quot;q&quot; &#x27;s&#x27; &#39;", "<x> \"q\" 's' '"},
        // Written "&lt;" on the page: the reader sees the entity, not a tag.
        {"&amp;lt;b&amp;gt; &amp;amp;", "&lt;b&gt; &amp;"},
        {"&#20013;&#x6587;&#X4E2D; &apos;&hellip;&mdash;", "中文中 '…—"},
        {"&#128512;", "\U0001F600"},
        {"&#0; &#xD800; &#x110000;", "\uFFFD \uFFFD \uFFFD"},
        {"&bogus; &amp no semicolon &#x;", "&bogus; &amp no semicolon &#x;"},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(WebSearch::_stripTags(html), text) << html.toStdString();
}

TEST(WebSearchParseTest, BingPageSkipsEmptyTitlesAndCutsSnippets) {
    // Blocks without title text take no number, so "Second" is 2. The 161 characters are cut to
    // 160 plus "…", and a relative link gives no source line.
    const QString html = "<html>" + bingBlock("https://a.example/1", "<b>First</b>", QString(161, 's')) +
                         bingBlock("https://skip.example", "<i></i>", "never") +
                         "<li class=\"b_algo\"><div>no heading</div></li>" +
                         bingBlock("/relative", "Second", "") + "</html>";
    EXPECT_EQ(WebSearch::parseBingPage(html),
              "1. First\n   " + QString(160, 's') + "…\n   来源：https://a.example/1\n2. Second");
}

TEST(WebSearchParseTest, BingPageTakesAtMostFiveResults) {
    QString html;
    for (int i = 1; i <= 7; ++i)
        html += bingBlock(QString("https://r%1.example").arg(i), QString("T%1").arg(i), "");
    const QString text = WebSearch::parseBingPage(html);
    EXPECT_TRUE(text.contains("5. T5"));
    EXPECT_FALSE(text.contains("T6"));
}

TEST(WebSearchParseTest, DdgPagePairsByPositionAndUnwrapsRedirects) {
    // The second link has no snippet after it and must not borrow the first one's. Its target is
    // percent-encoded as a whole, the first one's sits in the "u" parameter.
    const QString html =
        "<a rel=\"nofollow\" class=\"result__a\" "
        "href=\"//duckduckgo.com/l/?u=https%3A%2F%2Fone.example%2Fp&amp;rut=1\">"
        "One &amp; only</a>\n<a class=\"result__snippet\" href=\"x\">first <b>snippet</b> " +
        QString(200, 'z') + "</a>\n<a class=\"result__a\" href=\"https%3A%2F%2Ftwo.example\">Two</a>";
    EXPECT_EQ(WebSearch::parseDdgPage(html),
              "1. One & only\n   first snippet " + QString(200, 'z') +
                  "\n   来源：https://one.example/p\n2. Two\n   来源：https://two.example");
}

TEST(WebSearchParseTest, ResultPairsNeedASourceLine) {
    // B has no source line and D's is not a web address, so both drop out; either form of colon is
    // accepted.
    const QString text =
        "1. A\n   snippet\n   来源：https://a.example\n2. B\n3. C\n   来源: http://c.example\n"
        "4. D\n   来源：ftp://d.example";
    EXPECT_EQ(WebSearch::_searchResultPairs(text).dump(),
              R"([{"title":"A","url":"https://a.example"},{"title":"C","url":"http://c.example"}])");
    QString many;
    for (int i = 1; i <= 6; ++i)
        many += QString("%1. T%1\n来源：https://t%1.example\n").arg(i);
    EXPECT_EQ(WebSearch::_searchResultPairs(many).size(), 5u);
}

}  // namespace
