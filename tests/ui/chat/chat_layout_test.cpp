/*
 * Loads the chat home's QML into a window and measures what is shown: where items lie, how wide
 * they are, which are visible and how the list scrolls. The ChatLayout fixture joins three parts:
 * the page whose state the QML displays, a scripted AI that plays reply events on demand, and a
 * probe that owns the window and engine. A test first shows the screen at some width, then sends a
 * question and plays a reply or drives a control, waits for a condition, and compares rectangles
 * in scene coordinates. The last test loads a single message bubble without the fixture.
 */
#include <gtest/gtest.h>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <map>

#include "design/color_roles.h"
#include "design/icons.h"
#include "design/pva_language.h"
#include "harness/core/secret_store.h"
#include "services/chat/persistent_storage_provider.h"
#include "support/qml_probe.h"
#include "support/scripted_ai.h"
#include "support/test_support.h"
#include "ui/app/app_config.h"
#include "ui/app/wired_home_page.h"
#include "ui/chat/chat_view_rules.h"
#include "ui/chat/wired_home_fixture.h"

namespace pavlune {
namespace {

using test::ScriptedAi;

// The chat home as the window shows it: the screen with its composer and its drawer's content.
constexpr const char* kScreen = R"qml(
import QtQuick
import Pavlune.Chat
import Pavlune.Composer
import Pavlune.Design
import Pavlune.Drawer
RudoHomeScreen {
    page: homePage
    composer: Component { RudoComposerV2 { objectName: "composer" } }
    drawerContent: Component { RudoSidebarDrawer { page: homePage } }
}
)qml";

// A null item gives an empty rectangle, so a lookup that missed does not crash the measurement
// made from it.
QRectF sceneRect(const QQuickItem* item) {
    if (!item)
        return {};
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Half a pixel of slack on each side absorbs fractional layout positions: with the outer left edge
// at 100, an inner edge at 99.6 passes and one at 99.4 does not.
bool inside(const QRectF& outer, const QRectF& inner) {
    return inner.left() >= outer.left() - 0.5 && inner.right() <= outer.right() + 0.5 &&
           inner.top() >= outer.top() - 0.5 && inner.bottom() <= outer.bottom() + 0.5;
}

// Formats position, then size, for failure messages, for example "(12,640 336x96)".
std::string describe(const QRectF& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// The first shown item named `name` from `item` on; the home keeps a hidden composer for the empty
// state while a conversation is open.
QQuickItem* shownItem(QQuickItem* item, const QString& name) {
    // isVisible is the effective state, false as well when an ancestor is hidden, so the whole
    // subtree can be skipped here. The item passed in must not be null.
    if (!item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    // Depth first in child order, so with two visible items of the same name the one in the
    // earlier branch wins.
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = shownItem(child, name))
            return found;
    }
    return nullptr;
}

// The scene height of the middle of a text item's ink (its glyphs' tight bounds, not its line box).
qreal inkCentre(QQuickItem* text) {
    const QFontMetricsF metrics(text->property("font").value<QFont>());
    // The tight bounds are relative to the baseline, with negative y above it. With the baseline
    // at scene height 100 and ink from -12 to 2, the ink's centre is -5 and the result is 95.
    const QRectF ink = metrics.tightBoundingRect(text->property("text").toString());
    const qreal baseline = text->mapToScene(QPointF(0, text->baselineOffset())).y();
    return baseline + ink.center().y();
}

// The first shown icon (a text in the icon font) and the first shown other text inside `control`.
std::pair<QQuickItem*, QQuickItem*> iconAndText(QQuickItem* control) {
    QQuickItem* icon = nullptr;
    QQuickItem* text = nullptr;
    // A std::function rather than auto, because the lambda has to call itself by name. Only
    // descendants are looked at, never the control itself.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (!child->isVisible())
                continue;
            const bool isText = child->inherits("QQuickText");
            // Icons are ordinary text items, so the font family is the only thing that tells them
            // from labels. The conditional keeps the first match, and later ones leave it
            // unchanged.
            if (isText && child->property("font").value<QFont>().family() == Icons::family())
                icon = icon ? icon : child;
            else if (isText)
                text = text ? text : child;
            walk(child);
        }
    };
    walk(control);
    return {icon, text};
}

// The page and the scripted AI come from the base fixture and outlive each scene; the probe is
// replaced by every show(). Item pointers taken from one scene are therefore dead after the next
// show().
class ChatLayout : public test::WiredHomeFixture {
protected:
    // The scene holds the page as a raw pointer in its context, so the scene is destroyed before
    // the base fixture starts its own teardown.
    void TearDown() override {
        probe.reset();
        WiredHomeFixture::TearDown();
    }

    // Shows the screen in a window `width` wide.
    void show(int width, int height = 800) {
        // Destroys the old window first. Assigning straight from make_unique would build the new
        // probe while the old one was still alive, leaving two scenes at once.
        probe.reset();
        probe = std::make_unique<test::QmlProbe>();
        probe->window().resize(width, height);
        // Has to precede load(), since the screen's bindings read homePage as soon as they are
        // created.
        probe->engine().rootContext()->setContextProperty("homePage", page.get());
        // A fatal assertion leaves only this function, which is why callers wrap show() in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(probe->load(kScreen)) << probe->warnings().join('\n').toStdString();
        settle();
    }
    // Gives deferred layout, bindings and short timers about 100 ms (five rounds of 20 ms) to run.
    // It checks no condition, so anything that may take longer is awaited with spinUntil.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    }
    // Sees only visible items. A miss records a failure without ending the test and returns null,
    // so it is unsuited to polling for something that appears later.
    QQuickItem* find(const char* name) {
        QQuickItem* item = shownItem(probe->window().contentItem(), QString::fromUtf8(name));
        EXPECT_TRUE(item) << name;
        return item;
    }
    HomeController& home() { return *page->controller(); }
    // Sends `text` and waits until its turn has begun.
    void ask(const QString& text) {
        // The count is taken before sending, so the wait also ends if the request is recorded
        // during send() itself, and it works for a second question as well as the first.
        const qsizetype before = ai.requests.size();
        home().send(text);
        ASSERT_TRUE(test::spinUntil([&] { return ai.requests.size() > before; }));
    }
    // Plays a whole successful reply as one piece of text. Call it after ask(), which makes sure
    // there is a turn to receive the events.
    void answer(const QString& text) {
        ai.play(TextDelta{text});
        ai.play(TextDone{});
        ai.finish();
        ASSERT_TRUE(test::spinUntil([&] { return !home().isStreaming(); }));
        settle();
    }
    QQuickItem* list() { return find("messageList"); }
    // The row of the newest message, once the list has made it.
    QQuickItem* lastRow() {
        QQuickItem* view = list();
        if (!view)
            return static_cast<QQuickItem*>(nullptr);
        const int count = view->property("count").toInt();
        QQuickItem* row = nullptr;
        // The view hands out only rows it has currently created. For an empty list the index is
        // -1; the result is then null, as it is for a row not yet made, and callers check for
        // that.
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, count - 1));
        return row;
    }

    std::unique_ptr<test::QmlProbe> probe;
};

// A reply that finishes while the list follows it grows once more (its Markdown, the copy row and
// "重新生成"); the list still ends at its true end, above the composer.
TEST_F(ChatLayout, AFinishedReplyEndsInViewAboveTheComposer) {
    ASSERT_NO_FATAL_FAILURE(show(1000, 700));
    ASSERT_NO_FATAL_FAILURE(ask(QStringLiteral("写一篇长文")));
    // Forty sections overflow the 700 pixel window many times over, so the list has to scroll to
    // follow the reply.
    for (int i = 0; i < 40; ++i)
        ai.play(TextDelta{QStringLiteral("## 第 %1 节\n\n这一段讲第 %1 件事，内容足够长，可以占满一行以上的宽度。\n\n").arg(i)});
    settle();
    ai.play(TextDone{});
    ai.finish();
    ASSERT_TRUE(test::spinUntil([&] { return !home().isStreaming(); }));

    QQuickItem* view = list();
    // Looks everything up afresh on each poll, because the row's contents change as the finished
    // reply is rendered and an earlier pointer could be stale.
    const auto endInView = [&] {
        QQuickItem* row = lastRow();
        QQuickItem* markdown = row ? test::findItem(row, QStringLiteral("markdownView")) : nullptr;
        QQuickItem* regenerate = row ? test::findItem(row, QStringLiteral("regenerate")) : nullptr;
        if (!markdown || !markdown->property("complete").toBool() || !regenerate || !regenerate->isVisible())
            return false;
        // Both values are in the list's content coordinates. A row at y 100 that is 5000 high ends
        // at 5100; a view 500 high must then stand at contentY 4600, give or take a pixel.
        const qreal bottom = row->y() + row->height();
        const qreal shownTo = view->property("contentY").toReal() + view->height();
        // Requiring the list to be at rest keeps a scroll that merely passes the right place from
        // counting as the end.
        return std::abs(bottom - shownTo) <= 1 && !view->property("moving").toBool();
    };
    EXPECT_TRUE(test::spinUntil(endInView, 3s)) << "the list ends before its last row";
    // Reaching the end of the list's own viewport is not enough: if that viewport ran on beneath
    // the composer, the last line would still be covered.
    EXPECT_LE(sceneRect(view).bottom(), sceneRect(find("composer")).top());
    EXPECT_TRUE(probe->warnings().isEmpty()) << probe->warnings().join('\n').toStdString();
}

// A reply many screens long that finishes while the list follows it turns into Markdown in place:
// the list stays at the reply's end instead of losing its place and scrolling back from the top.
TEST_F(ChatLayout, ALongFinishedReplyStaysAtItsEndWhenItTurnsIntoMarkdown) {
    ASSERT_NO_FATAL_FAILURE(show(1000, 700));
    ASSERT_NO_FATAL_FAILURE(ask(QStringLiteral("写一篇很长的说明")));
    for (int i = 0; i < 150; ++i) {
        ai.play(TextDelta{QStringLiteral("## 第 %1 节\n\n这一段讲第 %1 件事。\n\n```\nx = %1\n```\n\n").arg(i)});
        // Pauses at sections 0, 30, 60, 90 and 120, so the list follows a growing reply in several
        // steps instead of meeting the full text at once.
        if (i % 30 == 0)
            settle();
    }
    settle();
    QQuickItem* view = list();
    // The reference position is only meaningful once the following scroll has stopped.
    ASSERT_TRUE(test::spinUntil([&] { return !view->property("moving").toBool(); }));
    const qreal streamedEnd = view->property("contentY").toReal();
    // 700 is the window height passed to show(), so the position must lie beyond 7000, far enough
    // from the top for a jump back to be unmistakable.
    ASSERT_GT(streamedEnd, 10 * 700) << "the reply is many screens long";
    // The lowest place the list shows while the reply turns, sampled every turn of the loop.
    qreal lowest = streamedEnd;
    // A jump to the top may be over before the final state is checked, so the lowest position is
    // recorded along the way. The timer is declared after the variables its lambda refers to and
    // is thus destroyed before them, even when an assertion returns early.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { lowest = std::min(lowest, view->property("contentY").toReal()); });
    // Started before the end of the reply is played, so that the switch to Markdown falls inside
    // the sampled period.
    sampler.start(1);
    ai.play(TextDone{});
    ai.finish();
    ASSERT_TRUE(test::spinUntil([&] { return !home().isStreaming(); }));
    QQuickItem* markdown = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        QQuickItem* row = lastRow();
        markdown = row ? test::findItem(row, QStringLiteral("markdownView")) : nullptr;
        return markdown && markdown->property("complete").toBool() && markdown->isVisible();
    }, 5s));
    settle();
    sampler.stop();
    // Two window heights of movement are allowed, since the Markdown may be laid out shorter than
    // the streamed text. From 9000 the list may dip to just above 7600, while a return to the top
    // would bring it near 0.
    EXPECT_GT(lowest, streamedEnd - 2 * 700) << "the list went back to " << lowest << " from " << streamedEnd;
    EXPECT_TRUE(probe->warnings().isEmpty()) << probe->warnings().join('\n').toStdString();
}

// Plays reasoning, some text and then an error, and checks the row left behind: notice, retry link
// and open reasoning, with no regenerate link. Activating retry must then produce a second
// request.
TEST_F(ChatLayout, AFailedReplyShowsTheFailureAndItsRetrySendsAgain) {
    ASSERT_NO_FATAL_FAILURE(show(1000, 700));
    ASSERT_NO_FATAL_FAILURE(ask(QStringLiteral("问个问题")));
    ai.play(ThinkingDelta{QStringLiteral("先想一想")});
    ai.play(TextDelta{QStringLiteral("外部推理调用失败：HTTP 500")});
    ai.play(ChatError{QStringLiteral("外部推理调用失败：HTTP 500")});
    ai.finish();
    ASSERT_TRUE(test::spinUntil([&] { return !home().isStreaming(); }));
    settle();

    QQuickItem* row = lastRow();
    ASSERT_TRUE(row);
    QQuickItem* notice = test::findItem(row, QStringLiteral("errorNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    QQuickItem* retry = test::findItem(row, QStringLiteral("retryAction"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->property("text").toString(), QStringLiteral("重试"));
    QQuickItem* regenerate = test::findItem(row, QStringLiteral("regenerate"));
    ASSERT_TRUE(regenerate);
    EXPECT_FALSE(regenerate->isVisible()) << "a failed reply offers no regenerate link";
    // The reasoning of the failed reply starts unfolded.
    QQuickItem* thinking = test::findItem(row, QStringLiteral("thinkingBlock"));
    ASSERT_TRUE(thinking);
    EXPECT_TRUE(thinking->isVisible());
    EXPECT_TRUE(thinking->property("expanded").toBool());
    QQuickItem* thinkingText = test::findItem(thinking, QStringLiteral("thinkingText"));
    ASSERT_TRUE(thinkingText);
    // The block's container grows as it unfolds, so the full text is showing only once the
    // container is at least as high as the text.
    EXPECT_TRUE(test::spinUntil([&] { return thinkingText->parentItem()->height() >= thinkingText->height(); }));

    // The window is asked to become active before the tab chain is walked, since keyboard focus
    // depends on it. The retry link has to be reachable by keyboard, not just by pointer.
    const QStringList names = [&] {
        probe->window().requestActivate();
        return test::tabChain(probe->window());
    }();
    EXPECT_TRUE(names.contains(QStringLiteral("重试"))) << names.join(',').toStdString();

    QMetaObject::invokeMethod(retry, "activate");
    // The first request came from ask(), so the second can only be the retry.
    ASSERT_TRUE(test::spinUntil([&] { return ai.requests.size() == 2; }));
    // The history sent again must end with the user's question, not with the failed reply or its
    // error text.
    EXPECT_EQ(ai.requests[1].messages.last().content, QStringLiteral("问个问题"));
    EXPECT_TRUE(probe->warnings().isEmpty()) << probe->warnings().join('\n').toStdString();
}

// Rebuilds the screen for each pairing of three locales and two widths, as label lengths differ by
// language and the narrow window leaves them the least room.
TEST_F(ChatLayout, TheComposerHoldsItsControlsAtEveryWidthAndLanguage) {
    for (const char* locale : {"zh_CN", "zh_TW", "en"}) {
        PvaLanguage::instance().setLocale(QString::fromLatin1(locale));
        for (const int width : {360, 2560}) {
            ASSERT_NO_FATAL_FAILURE(show(width));
            const QRectF card = sceneRect(find("composer"));
            for (const char* control :
                 {"sendButton", "composerField", "attachButton", "deepThinkPill", "smartSearchPill", "modelChip"}) {
                const QRectF rect = sceneRect(find(control));
                EXPECT_TRUE(inside(card, rect))
                    << control << " " << describe(rect) << " outside " << describe(card) << " at " << width << " "
                    << locale;
            }
            EXPECT_LE(card.width(), ChatRules::kReadableWidth) << width;
            // The card's middle must match the window's: 180 in the narrow window and 1280 in the
            // wide one.
            EXPECT_NEAR(card.center().x(), width / 2.0, 1) << width;
        }
    }
}

// The rows are not items that can be looked up, so they are reconstructed from the chips: those
// with the same top edge form a row, and the union of their rectangles must be centred in the
// empty state.
TEST_F(ChatLayout, QuickPromptRowsAreCentred) {
    for (const int width : {360, 2560}) {
        ASSERT_NO_FATAL_FAILURE(show(width));
        const QRectF state = sceneRect(find("emptyState"));
        std::map<int, QRectF> rows;  // by top edge
        for (const char* name : {"quickPrompt0", "quickPrompt1", "quickPrompt2"}) {
            const QRectF chip = sceneRect(find(name));
            EXPECT_TRUE(inside(state, chip)) << name << " at " << width;
            // Rounding lets chips with slightly different fractional tops share a key: 611.8 and
            // 612.2 both fall in row 612. A new key starts with a null rectangle, which the first
            // chip replaces.
            QRectF& row = rows[int(std::round(chip.top()))];
            row = row.isNull() ? chip : row.united(chip);
        }
        // Makes sure the narrow case really wraps; with a single row, the centring of a shorter
        // last row would go untested.
        if (width == 360)
            EXPECT_GT(rows.size(), 1u) << "the prompts fit one row at 360";
        for (const auto& [top, row] : rows)
            EXPECT_NEAR(row.center().x(), state.center().x(), 1) << "row at " << top << " width " << width;
    }
}

TEST_F(ChatLayout, AttachmentTilesShareOneWidth) {
    for (const int width : {360, 2560}) {
        ASSERT_NO_FATAL_FAILURE(show(width));
        QMetaObject::invokeMethod(find("attachButton"), "activate");
        ASSERT_TRUE(test::spinUntil([&] {
            // Polls through the probe because the fixture's own find() would record a failure on
            // the first miss. A positive width shows that the tile has been laid out and not
            // merely created.
            QQuickItem* tile = probe->find(QStringLiteral("tile_拍照"));
            return tile && tile->isVisible() && tile->width() > 0;
        }));
        settle();
        const qreal first = find("tile_拍照")->width();
        for (const char* name : {"tile_相册", "tile_录音文件", "tile_文件"})
            EXPECT_NEAR(find(name)->width(), first, 0.5) << name << " at " << width;
    }
}

// The conversation lives in the page, not in the scene, so one exchange is enough: each later
// show() builds a new window around the same messages.
TEST_F(ChatLayout, TheMessageColumnKeepsAReadableWidthAndIsCentred) {
    ASSERT_NO_FATAL_FAILURE(show(2560));
    ASSERT_NO_FATAL_FAILURE(ask(QStringLiteral("你好")));
    // The reply is 480 characters long, so a short text cannot be the reason why the column stays
    // within its limit.
    ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("很长的一句话").repeated(80)));
    for (const int width : {2560, 360}) {
        ASSERT_NO_FATAL_FAILURE(show(width));
        ASSERT_TRUE(test::spinUntil([&] { return probe->find(QStringLiteral("messageList")) != nullptr; }));
        QQuickItem* row = lastRow();
        ASSERT_TRUE(row);
        const QRectF column = sceneRect(row);
        EXPECT_LE(column.width(), ChatRules::kReadableWidth) << width;
        EXPECT_NEAR(column.center().x(), width / 2.0, 1) << width;
        // Being centred and narrow enough in the window does not prove that the column fits its
        // list, so both sides are checked against the list as well.
        const QRectF area = sceneRect(list());
        EXPECT_GE(column.left(), area.left()) << width;
        EXPECT_LE(column.right(), area.right()) << width;
        QQuickItem* text = test::findItem(row, QStringLiteral("markdownView"));
        ASSERT_TRUE(text);
        EXPECT_TRUE(inside(column, sceneRect(text))) << width;
        const QRectF card = sceneRect(find("composer"));
        EXPECT_LE(card.width(), ChatRules::kReadableWidth) << width;
        EXPECT_NEAR(card.center().x(), width / 2.0, 1) << width;
    }
}

TEST_F(ChatLayout, TheSnackBarStaysAboveTheComposer) {
    // The empty state has to come first: once a question has been asked, the page keeps its
    // conversation open for the rest of the test.
    for (const bool open : {false, true}) {
        if (open) {
            ASSERT_NO_FATAL_FAILURE(ask(QStringLiteral("你好")));
            ASSERT_NO_FATAL_FAILURE(answer(QStringLiteral("好")));
        }
        ASSERT_NO_FATAL_FAILURE(show(360));
        // Emitted only after show(), because a signal is not kept for receivers that connect
        // later; a screen created afterwards would never hear of it.
        emit page->notice(QStringLiteral("Failed to load conversations"));
        QQuickItem* snack = find("snackBar");
        ASSERT_TRUE(test::spinUntil([&] { return snack->isVisible(); }));
        EXPECT_LE(sceneRect(snack).bottom(), sceneRect(find("composer")).top()) << "conversation open: " << open;
    }
}

TEST_F(ChatLayout, TheDrawerIsRoundedAtTheRight) {
    ASSERT_NO_FATAL_FAILURE(show(360));
    QMetaObject::invokeMethod(find("openDrawer"), "activate");
    // Searched in the object tree, since find() walks visual items only and the drawer itself is
    // looked up as a plain QObject.
    QObject* drawer = probe->root()->findChild<QObject*>(QStringLiteral("sidebarDrawer"));
    ASSERT_TRUE(drawer);
    // The background is measured only after opening has finished; before that find() could miss
    // it, or its position could still be changing.
    ASSERT_TRUE(test::spinUntil([&] { return drawer->property("opened").toBool(); }));
    QQuickItem* background = find("drawerBackground");
    ASSERT_TRUE(background);
    const qreal radius = background->property("radius").toReal();
    EXPECT_GE(radius, 12);
    // The left edge meets the window's edge square: a square patch covers the left corners only.
    const QRectF patch = sceneRect(find("drawerSquareEdge"));
    const QRectF whole = sceneRect(background);
    EXPECT_EQ(patch.left(), whole.left());
    EXPECT_EQ(patch.height(), whole.height());
    // The patch must stop before the right-hand curves begin. With a background 300 wide and a
    // radius of 16, it may reach 284 at most.
    EXPECT_LE(patch.right(), whole.right() - radius);
}

// A tool tip wears the theme (card fill, border, text colour) and keeps clear of its control, at
// the top of the window as at its foot; it is made only when its control is first hovered.
TEST_F(ChatLayout, ToolTipsAreThemedAndKeepClearOfTheirControl) {
    QCursor::setPos(180, 300);  // over none of them as the window shows
    ASSERT_NO_FATAL_FAILURE(show(360));
    for (const char* name : {"openDrawer", "attachButton", "modelChip"}) {
        QQuickItem* control = find(name);
        ASSERT_TRUE(control) << name;
        // Looked up before the pointer moves, which is what proves that the tip is created on
        // demand.
        EXPECT_EQ(control->findChild<QObject*>(QStringLiteral("toolTip")), nullptr) << name;
        QTest::mouseMove(&probe->window(), sceneRect(control).center().toPoint());
        QObject* tip = nullptr;
        ASSERT_TRUE(test::spinUntil(
            [&] {
                // Assigned to the outer variable so that the same tip can be examined after the
                // wait; it must be fully opened, since its position may change during the opening.
                tip = control->findChild<QObject*>(QStringLiteral("toolTip"));
                return tip && tip->property("opened").toBool();
            },
            3s))
            << name;
        auto* background = tip->property("background").value<QQuickItem*>();
        ASSERT_TRUE(background) << name;
        EXPECT_EQ(background->property("color").value<QColor>(), ColorRoles::color("card", false)) << name;
        // The border is a grouped property, an object of its own, so its width and colour are read
        // through a second property lookup.
        EXPECT_GE(background->property("border").value<QObject*>()->property("width").toReal(), 1) << name;
        EXPECT_EQ(background->property("border").value<QObject*>()->property("color").value<QColor>(),
                  ColorRoles::color("border", false))
            << name;
        const QRectF tipRect = sceneRect(background);
        // Rectangles that only share an edge do not intersect, so a tip may touch its control but
        // not cover any of it.
        EXPECT_FALSE(tipRect.intersects(sceneRect(control)))
            << name << " " << describe(tipRect) << " over " << describe(sceneRect(control));
        EXPECT_TRUE(QRectF(0, 0, 360, 800).contains(tipRect)) << name << " " << describe(tipRect);
        // Returns the pointer to the neutral spot and waits for the tip to vanish, so the next
        // control is entered from outside with no old tip in the way.
        QTest::mouseMove(&probe->window(), QPoint(180, 300));
        ASSERT_TRUE(test::spinUntil([&] { return !tip->property("visible").toBool(); }, 3s)) << name;
    }
}

// The icon of a chip or pill stands on the same middle line as its text.
TEST_F(ChatLayout, IconsInChipsAndPillsAreCentredOnTheirText) {
    ASSERT_NO_FATAL_FAILURE(show(1000));
    for (const char* name : {"deepThinkPill", "smartSearchPill", "modelChip", "quickPrompt0"}) {
        QQuickItem* control = find(name);
        ASSERT_TRUE(control) << name;
        // Compares the ink of the two glyph runs, not their boxes: the icon font and the text font
        // have different metrics, so aligned boxes can still look uneven.
        const auto [icon, text] = iconAndText(control);
        ASSERT_TRUE(icon && text) << name;
        EXPECT_NEAR(inkCentre(icon), inkCentre(text), 1) << name;
    }
}

// Under a finished reply too: the tool-call chips (done and running) and the copy and retry actions.
TEST(MessageBubbleIcons, ToolChipsAndActionsCentreTheirIconsOnTheirText) {
    PvaLanguage::instance().setLocale(QStringLiteral("zh_CN"));
    // The program's own font, whose line box stands lower around its glyphs than most.
    const QFont before = QGuiApplication::font();
    // Set before the bubble is loaded, so that its text items are created with this font.
    QGuiApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));
    test::QmlProbe probe;
    probe.window().resize(800, 400);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Chat
MessageBubble {
    width: 800
    role: "assistant"
    status: "error"
    content: "回答的文字"
    toolCalls: [{"name": "web_search", "isComplete": true}, {"name": "run_shell", "isComplete": false}]
}
)qml")) << probe.warnings().join('\n').toStdString();
    ASSERT_TRUE(probe.laidOut());
    QList<QQuickItem*> controls;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        // The chips have no name to search for here, so they are recognised as rectangles that
        // carry a "complete" property. isValid asks whether the property exists, not whether it is
        // true, so the running chip counts too.
        if (item->isVisible() && (item->inherits("QQuickRectangle") && item->property("complete").isValid()))
            controls << item;
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(probe.root());
    // One chip for each entry in toolCalls. An exact count also guards the search above against
    // picking up some unrelated rectangle.
    ASSERT_EQ(controls.size(), 2) << "the two tool chips";
    controls << test::findItem(probe.root(), QStringLiteral("copyAction"))
             << test::findItem(probe.root(), QStringLiteral("retryAction"));
    for (QQuickItem* control : controls) {
        // The two actions were appended without a check, so a lookup that found nothing is caught
        // here before it is used.
        ASSERT_TRUE(control);
        const auto [icon, text] = iconAndText(control);
        ASSERT_TRUE(icon && text) << control->objectName().toStdString();
        // Centring the two line boxes instead misses by half a pixel to a pixel in this font.
        EXPECT_NEAR(inkCentre(icon), inkCentre(text), 0.25)
            << text->property("text").toString().toStdString();
    }
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
    QGuiApplication::setFont(before);
    PvaLanguage::instance().setLocale(QString());
}

}  // namespace
}  // namespace pavlune
