/*
 * Checks how Markdown text becomes a flat list of blocks and how a list model offers a range of
 * them as rows. Some tests call the static parse and compare the kind, HTML, code, cells or list
 * marks of the blocks it returns. Others go through a MarkdownDocument: setMarkdown has its blocks
 * in place on return, setSource delivers them later while the event loop runs, and setShown or
 * setRange picks which blocks are rows. The range is kept apart from the text, so it may be set
 * before or after it.
 */
#include "ui/chat/markdown_document.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <tuple>

#include "support/test_support.h"

namespace pavlune {
namespace {

using Kind = MarkdownBlock::Kind;

TEST(MarkdownDocument, HeadingsAndParagraphs) {
    const QList<MarkdownBlock> blocks = MarkdownDocument::parse(
        "# One\n\n## Two\n\n### Three\n\n#### Four\n\nSome **bold**, *it*, ~~gone~~ and `code`.\nsoft break");
    // Fatal, because the indexing below would run past a shorter list.
    ASSERT_EQ(blocks.size(), 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(blocks[i].kind, Kind::heading);
        EXPECT_EQ(blocks[i].level, i + 1);
    }
    EXPECT_EQ(blocks[4].kind, Kind::paragraph);
    // The single line break before "soft break" does not end the paragraph; it becomes one space.
    EXPECT_EQ(blocks[4].html,
              QStringLiteral("Some <b>bold</b>, <i>it</i>, <s>gone</s> and <code>code</code>. soft break"));
}

TEST(MarkdownDocument, CodeFences) {
    // Three ways to write code: a fence with a language, a fence without one, and a four-space
    // indent. Each gives one block, and the indent is not part of its code.
    const QList<MarkdownBlock> blocks =
        MarkdownDocument::parse("```python\nprint(1)\n\n\n```\n\n```\nplain <b>\n```\n\n    indented\n");
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0].kind, Kind::code);
    EXPECT_EQ(blocks[0].language, QStringLiteral("python"));
    EXPECT_EQ(blocks[0].code, QStringLiteral("print(1)"));  // trailing white space trimmed
    EXPECT_TRUE(blocks[1].language.isEmpty());
    EXPECT_EQ(blocks[1].code, QStringLiteral("plain <b>"));  // code is plain text, drawn as such
    EXPECT_EQ(blocks[2].code, QStringLiteral("indented"));
    // The info string's first word only.
    EXPECT_EQ(MarkdownDocument::parse("```js title=x\n1\n```").value(0).language, QStringLiteral("js"));
}

TEST(MarkdownDocument, Tables) {
    const QList<MarkdownBlock> blocks =
        MarkdownDocument::parse("| a | **b** | c |\n|:--|:-:|--:|\n| 1 | 2 | <i>3</i> |\n| 4 | 5 | 6 |\n");
    ASSERT_EQ(blocks.size(), 1);
    const MarkdownBlock& table = blocks[0];
    EXPECT_EQ(table.kind, Kind::table);
    // Four source lines give three rows: the header is row 0, and the delimiter line yields no
    // cells, just the alignments checked last.
    ASSERT_EQ(table.cells.size(), 3);
    EXPECT_EQ(table.cells[0], QStringList({"a", "<b>b</b>", "c"}));
    // Cells hold HTML, as paragraphs do: Markdown bold turns into a tag, while a tag typed in the
    // source is escaped and shows as text.
    EXPECT_EQ(table.cells[1], QStringList({"1", "2", "&lt;i&gt;3&lt;/i&gt;"}));
    EXPECT_EQ(table.alignments, QList<int>({Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight}));
}

// Model output is untrusted: nothing of it becomes markup, fetches or opens anything.
TEST(MarkdownDocument, RawHtmlImagesAndLinksAreInert) {
    const QList<MarkdownBlock> blocks = MarkdownDocument::parse(
        "<script>alert(1)</script>\n\nText <img src=\"http://x/y.png\"> and <a href=\"http://e\">a</a>.\n\n"
        "![the alt](http://tracker.example/pixel.png) [site](http://example.com) http://auto.example\n\n"
        "&copy; &bogus &#169;");
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks[0].html, QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_EQ(blocks[1].html, QStringLiteral("Text &lt;img src=&quot;http://x/y.png&quot;&gt; and "
                                             "&lt;a href=&quot;http://e&quot;&gt;a&lt;/a&gt;."));
    // An image leaves its alt text, a link its label underlined, and a bare address itself
    // underlined. Neither target address, of the image or of the labelled link, is kept.
    EXPECT_EQ(blocks[2].html, QStringLiteral("the alt <u>site</u> <u>http://auto.example</u>"));
    for (const MarkdownBlock& block : blocks) {
        EXPECT_FALSE(block.html.contains("<a")) << block.html.toStdString();
        EXPECT_FALSE(block.html.contains("<img")) << block.html.toStdString();
    }
    // Well-formed entities, named or numeric, pass through unchanged; `&bogus` is none, so its
    // ampersand is escaped and it shows as typed.
    EXPECT_EQ(blocks[3].html, QStringLiteral("&copy; &amp;bogus &#169;"));
}

TEST(MarkdownDocument, ListsQuotesAndRules) {
    const QList<MarkdownBlock> blocks = MarkdownDocument::parse(
        "- one\n- two\n  - inner\n\n3. three\n4. four\n\n> quoted\n\n---\n\n- [x] done\n");
    // Nesting is flattened: five list items, the quote, the rule and the task item make eight
    // blocks in source order, and depth is kept as a number on the block.
    ASSERT_EQ(blocks.size(), 8);
    EXPECT_EQ(blocks[0].bullet, QStringLiteral("•"));
    EXPECT_EQ(blocks[0].listDepth, 1);
    EXPECT_EQ(blocks[0].html, QStringLiteral("one"));
    EXPECT_EQ(blocks[2].html, QStringLiteral("inner"));
    EXPECT_EQ(blocks[2].listDepth, 2);
    // Numbering starts from the number written in the source, so this list begins at 3 and not at
    // 1.
    EXPECT_EQ(blocks[3].bullet, QStringLiteral("3."));
    EXPECT_EQ(blocks[4].bullet, QStringLiteral("4."));
    EXPECT_EQ(blocks[5].quoteDepth, 1);
    EXPECT_EQ(blocks[5].html, QStringLiteral("quoted"));
    EXPECT_EQ(blocks[6].kind, Kind::rule);
    EXPECT_EQ(blocks[7].bullet, QStringLiteral("☑"));
}

TEST(MarkdownDocument, ModelRows) {
    MarkdownDocument document;
    document.setMarkdown("# T\n\n```c\nx\n```");
    // With no range set, each block is a row.
    ASSERT_EQ(document.rowCount(), 2);
    EXPECT_EQ(document.data(document.index(0), MarkdownDocument::KindRole).toString(),
              QStringLiteral("heading"));
    EXPECT_EQ(document.data(document.index(1), MarkdownDocument::LanguageRole).toString(),
              QStringLiteral("c"));
    EXPECT_TRUE(document.roleNames().values().contains("cells"));
}

TEST(MarkdownDocument, BlocksOfferedAFewAtATime) {
    MarkdownDocument document;
    // Set while the document is still empty: the limit holds for text that arrives later, so two
    // of the five blocks become rows.
    document.setShown(2);
    document.setMarkdown("a\n\nb\n\nc\n\nd\n\ne");
    EXPECT_EQ(document.count(), 5);
    EXPECT_EQ(document.rowCount(), 2);
    EXPECT_FALSE(document.complete());
    QSignalSpy inserted(&document, &QAbstractItemModel::rowsInserted);
    document.setShown(4);
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row, both inclusive. Going from
    // 2 to 4 shown adds rows 2 and 3 in one insertion, leaving rows 0 and 1 alone.
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    // A limit beyond the end is cut to the number of blocks, here 5.
    document.setShown(40);
    EXPECT_EQ(document.rowCount(), 5);
    EXPECT_TRUE(document.complete());
    EXPECT_EQ(document.data(document.index(4), MarkdownDocument::HtmlRole).toString(), QStringLiteral("e"));
}

// Blocks that open the second and later items of a tight list (or the first of a tight list inside
// a tight item) follow closely; a new paragraph, a loose list's items and a list after a paragraph
// do not.
TEST(MarkdownDocument, TightListItemsAreMarked) {
    struct Case {
        const char* markdown;
        QList<bool> tight;
    };
    // In the second case b opens a list after a paragraph, so c alone is tight. In the fourth, c
    // is tight as the first item of a list nested in a tight item. In the last, the blank line
    // inside the first item makes the whole list loose, so b is not tight either.
    const QList<Case> cases = {
        {"a\n\nb", {false, false}},
        {"a\n- b\n- c\n\nd", {false, false, true, false}},
        {"- a\n\n- b\n\n- c", {false, false, false}},
        {"1. a\n2. b\n   - c\n   - d", {false, true, true, true}},
        {"- a\n\n  more\n- b", {false, false, false}},
    };
    for (const Case& c : cases) {
        const QList<MarkdownBlock> blocks = MarkdownDocument::parse(QString::fromUtf8(c.markdown));
        QList<bool> tight;
        for (const MarkdownBlock& block : blocks)
            tight << block.tight;
        EXPECT_EQ(tight, c.tight) << c.markdown;
    }
}

// The text given as the source is parsed off the event loop; a later text's blocks replace an earlier
// one's even when the earlier parse lands last.
TEST(MarkdownDocument, SourceIsParsedInTheBackgroundAndTheLatestTextWins) {
    MarkdownDocument document;
    QString longReply;
    for (int i = 0; i < 2000; ++i)
        longReply += QStringLiteral("段落 %1\n\n").arg(i);
    // (A parse that is done before it is awaited lands at once.)
    document.setSource(longReply);
    // Given before the event loop has run again, so the parse of the 2000 paragraphs may still be
    // under way.
    document.setSource(QStringLiteral("# 标题\n\n正文"));
    ASSERT_TRUE(test::spinUntil([&] { return document.ready(); }));
    // A window: the first, longer parse must not land over the second afterwards.
    test::spin(50ms);
    EXPECT_EQ(document.markdown(), QStringLiteral("# 标题\n\n正文"));
    // Two blocks, heading and paragraph, tell the second text's result from the first one's 2000.
    ASSERT_EQ(document.count(), 2);
    EXPECT_EQ(document.blocks()[1].html, QStringLiteral("正文"));
}

// Rows are the blocks of the range; moving it inserts and removes rows only at the ends that moved,
// so the blocks that stay keep their items.
TEST(MarkdownDocument, RangeMovesOnlyItsEnds) {
    struct Case {
        // Ranges are half-open: 2, 6 means blocks 2 to 5, and equal ends mean no rows.
        int first, shown;          // the range before
        int nextFirst, nextShown;  // and after
        QList<std::tuple<char, int, int>> changes;  // 'r'emoved or 'i'nserted rows, first and last
    };
    // Row numbers are those at the moment of each change. From 0..4 to 2..6, removing rows 0 and 1
    // leaves blocks 2 and 3 as rows 0 and 1, so blocks 4 and 5 go in as rows 2 and 3. Ranges that
    // share no block, as 0..3 and 6..9, are emptied first and then filled.
    const QList<Case> cases = {
        {0, 4, 2, 6, {{'r', 0, 1}, {'i', 2, 3}}},
        {4, 8, 2, 6, {{'i', 0, 1}, {'r', 4, 5}}},
        {2, 4, 0, 10, {{'i', 0, 1}, {'i', 4, 9}}},
        {0, 3, 6, 9, {{'r', 0, 2}, {'i', 0, 2}}},
        {6, 9, 0, 2, {{'r', 0, 2}, {'i', 0, 1}}},
        {3, 3, 3, 5, {{'i', 0, 1}}},
        {0, 10, 10, 10, {{'r', 0, 9}}},
    };
    for (const Case& c : cases) {
        MarkdownDocument document;
        document.setMarkdown("a\n\nb\n\nc\n\nd\n\ne\n\nf\n\ng\n\nh\n\ni\n\nj");
        ASSERT_EQ(document.count(), 10);
        // Set before the signals are connected, so that reaching the starting range is not
        // recorded.
        document.setRange(c.first, c.shown);
        QList<std::tuple<char, int, int>> changes;
        QObject::connect(&document, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int from, int to) {
            changes.append({'r', from, to});
        });
        QObject::connect(&document, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int from, int to) {
            changes.append({'i', from, to});
        });
        document.setRange(c.nextFirst, c.nextShown);
        const std::string where = std::to_string(c.first) + ".." + std::to_string(c.shown) + " to " +
                                  std::to_string(c.nextFirst) + ".." + std::to_string(c.nextShown);
        // Both handlers append to one list, so the order of removals and insertions is compared as
        // well as their rows.
        EXPECT_EQ(changes, c.changes) << where;
        ASSERT_EQ(document.rowCount(), c.nextShown - c.nextFirst) << where;
        for (int row = 0; row < document.rowCount(); ++row) {
            const QModelIndex index = document.index(row);
            // The number is the block's place in the whole document, not its row: in range 2..6,
            // row 0 has number 2 and the text "c".
            EXPECT_EQ(document.data(index, MarkdownDocument::NumberRole).toInt(), c.nextFirst + row) << where;
            EXPECT_EQ(document.data(index, MarkdownDocument::HtmlRole).toString(),
                      QString(QChar('a' + c.nextFirst + row)))
                << where;
        }
    }
}

}  // namespace
}  // namespace pavlune
