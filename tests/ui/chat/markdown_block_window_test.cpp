#include "ui/chat/markdown_block_window.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace pavlune {
namespace {

// `count` paragraphs, each laid out `height` high, eight apart.
struct Reply {
    explicit Reply(int count, qreal height = 20) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QStringLiteral("段落 %1\n\n").arg(i);
        document.setMarkdown(text);
        window.setSpacing(8);
        window.setWidth(300);
        window.setDocument(&document);
        for (int i = 0; i < count; ++i)
            window.measured(i, height);
    }
    // Shows the part of the reply from `top`, `height` high, and waits until the window follows.
    void view(qreal top, qreal height) {
        window.setBounded(true);
        window.setViewTop(top);
        window.setViewHeight(height);
        test::spin(20ms);
    }

    MarkdownDocument document;
    MarkdownBlockWindow window;
};

TEST(MarkdownBlockWindow, WithoutAViewEveryBlockIsMade) {
    Reply reply(50);
    EXPECT_TRUE(test::spinUntil([&] { return reply.window.ready(); }));
    EXPECT_EQ(reply.document.first(), 0);
    EXPECT_EQ(reply.document.rowCount(), 50);
    EXPECT_EQ(reply.window.topSpace(), 0);
    EXPECT_EQ(reply.window.bottomSpace(), 0);
}

// Blocks 28 apart (20 high, 8 between) under a view 280 high: the blocks it shows and half a view
// more on either side are made; the others are space of their height, so the reply keeps its height.
TEST(MarkdownBlockWindow, OnlyTheBlocksInAndNearTheViewAreMade) {
    struct Case {
        qreal top;
        int first, shown;
    };
    const QList<Case> cases = {
        {2800, 95, 116},   // the middle
        {-5000, 0, 16},    // above the reply: its start
        {0, 0, 16},        // its start
        {5592 - 280, 184, 200},  // its end
        {100000, 184, 200},      // past the end: its end
    };
    constexpr qreal total = 200 * 28 - 8;
    for (const Case& c : cases) {
        Reply reply(200);
        reply.view(c.top, 280);
        EXPECT_EQ(reply.document.first(), c.first) << c.top;
        EXPECT_EQ(reply.document.shown(), c.shown) << c.top;
        const int made = c.shown - c.first;
        const qreal gaps = (c.first > 0 ? 8 : 0) + (c.shown < 200 ? 8 : 0);
        EXPECT_NEAR(reply.window.topSpace() + reply.window.bottomSpace() + made * 28 - 8 + gaps, total, 0.01)
            << c.top;
    }
}

TEST(MarkdownBlockWindow, ScrollingMovesTheWindowAndKeepsMeasuredHeights) {
    Reply reply(200);
    reply.view(0, 280);
    // A made block turns out taller than first measured.
    reply.window.measured(3, 120);
    reply.view(2800, 280);
    EXPECT_EQ(reply.document.first(), 91);
    EXPECT_NEAR(reply.window.topSpace(), 91 * 28 - 8 + 100, 0.01);
}

// A reply that turns from its streamed text into blocks keeps the streamed text's height: the
// estimates of the blocks not yet laid out are scaled to it.
TEST(MarkdownBlockWindow, EstimatesAreScaledToTheExpectedHeight) {
    struct Case {
        qreal expected;
        qreal ruleHeight;
    };
    // Rules are estimated 9 high; 20 of them with 19 gaps of 8.
    const QList<Case> cases = {{0, 9}, {20 * 18 + 19 * 8, 18}, {20 * 4.5 + 19 * 8, 4.5}, {1e7, 36}};
    for (const Case& c : cases) {
        MarkdownDocument document;
        MarkdownBlockWindow window;
        window.setSpacing(8);
        window.setWidth(300);
        window.setExpectedHeight(c.expected);
        window.setBounded(true);
        window.setViewTop(1e6);
        window.setDocument(&document);
        document.setMarkdown(QStringLiteral("***\n\n").repeated(20));
        ASSERT_EQ(document.count(), 20);
        // Viewed at its end, the reply's last block is made and the rest is space.
        EXPECT_EQ(document.shown(), 20) << c.expected;
        EXPECT_NEAR(window.topSpace(), document.first() * (c.ruleHeight + 8) - 8, 0.01) << c.expected;
    }
}

}  // namespace
}  // namespace pavlune
