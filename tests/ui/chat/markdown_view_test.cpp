#include <gtest/gtest.h>
#include <QQmlContext>
#include <QQuickItem>
#include <functional>
#include <map>

#include "support/qml_probe.h"
#include "ui/chat/markdown_block_window.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

// Every item named `name` from `item` on, in tree order.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name)
        out << item;
    for (QQuickItem* child : item->childItems())
        collect(child, name, out);
}

class MarkdownViewTest : public ::testing::Test {
protected:
    // Shows `markdown` as a finished reply in a bubble `width` wide.
    void show(const QString& markdown, int width = 320) {
        probe.engine().rootContext()->setContextProperty("replyText", markdown);
        probe.engine().rootContext()->setContextProperty("bubbleWidth", width);
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Chat
MarkdownView {
    width: bubbleWidth
    maxWidth: bubbleWidth
    markdown: replyText
    textColor: "black"
}
)qml")) << probe.warnings().join('\n').toStdString();
        ASSERT_TRUE(test::spinUntil([&] { return probe.root()->property("complete").toBool(); }));
        ASSERT_TRUE(probe.laidOut());
    }
    QList<QQuickItem*> all(const char* name) {
        QList<QQuickItem*> out;
        collect(probe.window().contentItem(), QString::fromLatin1(name), out);
        return out;
    }
    QQuickItem* one(const char* name) {
        const QList<QQuickItem*> items = all(name);
        return items.isEmpty() ? nullptr : items.first();
    }

    test::QmlProbe probe;
};

TEST_F(MarkdownViewTest, ATableIsAGridWhoseColumnsFitTheirWidestCell) {
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("| 名称 | 说明 |\n|---|---:|\n| 一个很长很长的名字 | 短 |\n"
                                                "| 中 | 这一格的文字比表头长得多 |\n"),
                                 480));
    const QList<QQuickItem*> cells = all("tableCell");
    ASSERT_EQ(cells.size(), 6);
    std::map<int, QList<QQuickItem*>> columns;
    for (QQuickItem* cell : cells)
        columns[cell->property("column").toInt()] << cell;
    ASSERT_EQ(columns.size(), 2u);
    for (const auto& [column, items] : columns) {
        const QPointF first = items.first()->mapToScene(QPointF(0, 0));
        qreal widest = 0;
        for (QQuickItem* cell : items) {
            EXPECT_NEAR(cell->mapToScene(QPointF(0, 0)).x(), first.x(), 0.5) << "column " << column;
            EXPECT_NEAR(cell->width(), items.first()->width(), 0.5) << "column " << column;
            widest = std::max(widest, cell->implicitWidth());
        }
        // As wide as the widest cell, not wider.
        EXPECT_NEAR(items.first()->width(), std::ceil(widest), 1) << "column " << column;
    }
    EXPECT_LT(columns[0].first()->mapToScene(QPointF(0, 0)).x() + columns[0].first()->width(),
              columns[1].first()->mapToScene(QPointF(0, 0)).x());
    // Three rows and two columns: four lines across, three down.
    EXPECT_EQ(all("tableGridLine").size(), 7);
    QQuickItem* table = one("markdownTable");
    ASSERT_TRUE(table);
    EXPECT_LE(table->property("contentWidth").toReal(), table->width());
    EXPECT_FALSE(one("tableScrollBar")->isVisible() && one("tableScrollBar")->opacity() > 0);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(MarkdownViewTest, AWideTableAndALongCodeLineScrollSidewaysWithAScrollBar) {
    QString head = QStringLiteral("|");
    QString rule = QStringLiteral("|");
    QString body = QStringLiteral("|");
    for (int c = 0; c < 8; ++c) {
        head += QStringLiteral(" column%1 |").arg(c);
        rule += QStringLiteral("---|");
        body += QStringLiteral(" value_number_%1 |").arg(c);
    }
    const QString code = QStringLiteral("```\n") + QStringLiteral("x = 1; ").repeated(60) + QStringLiteral("\n```\n");
    ASSERT_NO_FATAL_FAILURE(show(head + "\n" + rule + "\n" + body + "\n\n" + code));
    for (const auto& [flickableName, barName] : {std::pair{"markdownTable", "tableScrollBar"},
                                                 std::pair{"codeBody", "codeScrollBar"}}) {
        QQuickItem* flickable = one(flickableName);
        ASSERT_TRUE(flickable) << flickableName;
        EXPECT_LE(flickable->width(), 320) << flickableName;
        EXPECT_GT(flickable->property("contentWidth").toReal(), flickable->width()) << flickableName;
        QQuickItem* bar = one(barName);
        ASSERT_TRUE(bar) << barName;
        EXPECT_TRUE(bar->isVisible()) << barName;
        EXPECT_GT(bar->opacity(), 0) << barName;
        EXPECT_GT(bar->height(), 0) << barName;
        // The bar lies inside its flickable, below the content it scrolls.
        const QRectF barRect = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        const QRectF area = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()));
        EXPECT_TRUE(area.contains(barRect.center())) << barName;
    }
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// A blank line shows: paragraphs stand further apart than the items of a tight list, so the
// built-in engine's help text does not run together.
TEST_F(MarkdownViewTest, ParagraphsStandApartAndTightListItemsClose) {
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("我是内置引擎。\n\n本地记忆里暂时没有相关内容。\n\n现在就能做到的事：\n"
                                                "- **算数**：输入 `2 + 3`\n- **能力清单**：输入 `/help`\n\n"
                                                "需要真正的语言模型对话，请配置。\n")));
    // The text of each block, top to bottom.
    QList<QQuickItem*> texts;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->inherits("QQuickTextEdit"))
            texts << item;
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(probe.root());
    ASSERT_EQ(texts.size(), 6);
    QList<qreal> gaps;
    for (int i = 1; i < texts.size(); ++i) {
        const QRectF above = texts[i - 1]->mapRectToScene(QRectF(0, 0, texts[i - 1]->width(), texts[i - 1]->height()));
        const QRectF below = texts[i]->mapRectToScene(QRectF(0, 0, texts[i]->width(), texts[i]->height()));
        gaps << below.top() - above.bottom();
    }
    // Paragraph, paragraph, the list's first item, its second item, the last paragraph.
    EXPECT_GE(gaps[0], 12);
    EXPECT_GE(gaps[1], 12);
    EXPECT_GE(gaps[2], 12);
    EXPECT_LE(gaps[3], 4);
    EXPECT_GE(gaps[4], 12);
    EXPECT_GT(gaps[0], gaps[3] + 6);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// A long reply in a scrolling list makes only the blocks near the list's view; scrolled to its end,
// the last blocks are made and the reply ends where the list does.
TEST(MarkdownViewInAList, OnlyTheBlocksNearTheViewAreMade) {
    test::QmlProbe probe;
    QString reply;
    for (int i = 0; i < 500; ++i)
        reply += QStringLiteral("第 %1 段，一句不长的话。\n\n").arg(i);
    probe.engine().rootContext()->setContextProperty("replyText", reply);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Chat
ListView {
    width: 320
    height: 300
    model: 1
    delegate: MarkdownView {
        objectName: "reply"
        maxWidth: 320
        markdown: replyText
        textColor: "black"
        viewport: ListView.view
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
    QQuickItem* list = probe.root();
    QQuickItem* view = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        view = probe.find("reply");
        return view && view->property("complete").toBool();
    }));
    const auto madeBlocks = [&] {
        QList<int> numbers;
        for (QQuickItem* child : view->childItems()) {
            const QVariant number = child->property("number");
            if (number.isValid())
                numbers << number.toInt();
        }
        return numbers;
    };
    ASSERT_TRUE(probe.laidOut());
    QList<int> made = madeBlocks();
    ASSERT_FALSE(made.isEmpty());
    EXPECT_EQ(made.first(), 0);
    EXPECT_LT(made.size(), 40) << "of 500 blocks";

    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    ASSERT_TRUE(test::spinUntil([&] { return madeBlocks().contains(499); }));
    // The last block's foot is the reply's end: nothing stands below it.
    const auto footOf = [&](int number) {
        for (QQuickItem* child : view->childItems()) {
            if (child->property("number").isValid() && child->property("number").toInt() == number)
                return child->mapToItem(list, QPointF(0, child->height())).y();
        }
        return -1.0;
    };
    ASSERT_TRUE(test::spinUntil([&] {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        return std::abs(footOf(499) - list->height()) <= 1;
    })) << footOf(499);
    ASSERT_TRUE(probe.laidOut());
    made = madeBlocks();
    EXPECT_LT(made.size(), 40) << "of 500 blocks";
    EXPECT_FALSE(made.contains(0));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// Blocks that land near the view are made a few per turn of the event loop, those in view first,
// so no single turn holds the loop for all of them; the streamed text gives way (ready) only once
// the blocks in view are made.
TEST(MarkdownViewInAList, BlocksAreMadeAFewPerTurnOfTheLoop) {
    test::QmlProbe probe;
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Chat
Item {
    id: root
    width: 300
    height: 600
    property int made: 0
    MarkdownDocument { id: document }
    MarkdownBlockWindow {
        document: document
        width: 300
        bounded: true
        viewTop: 0
        viewHeight: 600
    }
    Repeater {
        model: document
        // A block that takes at least 2 ms to make, as one of rich text, code or a table may.
        Item {
            Component.onCompleted: {
                const until = Date.now() + 3
                while (Date.now() < until) {}
                ++root.made
            }
        }
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
    auto* document = probe.root()->findChild<MarkdownDocument*>();
    auto* window = probe.root()->findChild<MarkdownBlockWindow*>();
    ASSERT_TRUE(document && window);
    QString reply;
    for (int i = 0; i < 200; ++i)
        reply += QStringLiteral("第 %1 段，一句不长的话。\n\n").arg(i);

    // The blocks land: the turn that takes them makes only the first few.
    document->setMarkdown(reply);
    EXPECT_GE(document->rowCount(), 1);
    EXPECT_LE(document->rowCount(), 5);
    EXPECT_FALSE(window->ready());

    ASSERT_TRUE(test::spinUntil([&] { return window->ready(); }));
    EXPECT_EQ(document->first(), 0);
    // A view 600 high holds dozens of these blocks, and half a view more below is made after it.
    ASSERT_TRUE(test::spinUntil([&] { return document->rowCount() >= 40; })) << document->rowCount();
    EXPECT_LT(document->rowCount(), 200);
    EXPECT_EQ(probe.root()->property("made").toInt(), document->rowCount());
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace pavlune
