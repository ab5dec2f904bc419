/*
 * Drives the home screen's QML in a window, with scripted answers behind it. A test reaches
 * controls by object name, starts a turn by pressing Return on a quick prompt, plays pieces of the
 * answer through `ai`, and lets bindings and layout settle before it reads visible state. The page
 * and its controller come from the fixture and reach the QML as the context property homePage.
 * Tests that go through a turn end it with TextDone and finish(), then wait until the controller
 * stops streaming. Several tests end by checking that QML gave no warnings.
 */
#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "design/pavlune_theme.h"
#include "design/pva_language.h"
#include "harness/core/secret_store.h"
#include "ui/app/app_config.h"
#include "services/chat/persistent_storage_provider.h"
#include "ui/app/wired_home_page.h"
#include "support/qml_probe.h"
#include "support/scripted_ai.h"
#include "support/test_support.h"
#include "ui/chat/wired_home_fixture.h"

namespace pavlune {
namespace {

using test::ScriptedAi;
using namespace std::chrono_literals;

class HomeScreen : public test::WiredHomeFixture {
protected:
    void SetUp() override {
        WiredHomeFixture::SetUp();
        // Set before the load: the QML reads homePage while it creates the screen.
        probe.engine().rootContext()->setContextProperty("homePage", page.get());
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Chat
import Pavlune.Design
RudoHomeScreen { page: homePage }
)qml")) << probe.warnings().join('\n').toStdString();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The theme is shared by the whole process, so a dark mode left by one test would colour
        // the next.
        PavluneTheme::instance().setMode(QStringLiteral("light"));
        WiredHomeFixture::TearDown();
    }

    QString textOf(const char* name) { return probe.find(name)->property("text").toString(); }
    // Sends the second quick prompt and waits until its turn has begun.
    void startTurn() {
        QQuickItem* prompt = probe.find("quickPrompt1");
        ASSERT_TRUE(prompt);
        prompt->forceActiveFocus();
        QTest::keyClick(&probe.window(), Qt::Key_Return);
        // An ASSERT leaves this method alone, not the test that called it; callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(test::spinUntil([&] { return !ai.requests.isEmpty(); }));
    }
    HomeController& home() { return *page->controller(); }
    // Five rounds of about 20 ms each, as one change can lead to another on a later pass. Used
    // also before checks that something did not happen, where there is no condition to wait for.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    }

    test::QmlProbe probe;
};

TEST_F(HomeScreen, EmptyStateLoadsWithoutWarningsAndEveryControlIsNamed) {
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
    EXPECT_EQ(textOf("title"), QStringLiteral("PVA"));
    // Only the ending is compared, as the greeting's beginning follows the hour of the day.
    EXPECT_TRUE(textOf("greeting").endsWith(QStringLiteral("我能帮你做什么？")));

    probe.window().requestActivate();
    const QStringList names = test::tabChain(probe.window());
    EXPECT_EQ(names, QStringList({QStringLiteral("打开侧边栏"), QStringLiteral("静音"),
                                  QStringLiteral("新对话"), QStringLiteral("快捷指令：帮我梳理这段内容"),
                                  QStringLiteral("快捷指令：用一句话解释这个概念"),
                                  QStringLiteral("快捷指令：帮我起草一段文案")}));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(HomeScreen, DrawsItsWarmUpOnceAfterItIsOnScreenThenHidesIt) {
    QQuickItem* warmUp = probe.find("pipelineWarmUp");
    ASSERT_TRUE(warmUp);
    int shown = 0;
    // Adds 1 when the item appears and 0 when it hides, so `shown` counts appearances and not
    // changes; the wait below needs one appearance that has ended.
    QObject::connect(warmUp, &QQuickItem::visibleChanged, warmUp, [&] { shown += warmUp->isVisible(); });
    EXPECT_TRUE(test::spinUntil([&] { return shown == 1 && !warmUp->isVisible(); }, 5s)) << shown;
    // Below the page (the home's first rectangle), which covers it.
    const QList<QQuickItem*> layers = probe.root()->childItems();
    const auto page =
        std::find_if(layers.begin(), layers.end(), [](QQuickItem* item) { return item->inherits("QQuickRectangle"); });
    ASSERT_NE(page, layers.end());
    EXPECT_EQ((*page)->size(), probe.root()->size());
    // Among siblings of equal z the earlier one is painted first, so a lower index lies below.
    EXPECT_LT(layers.indexOf(warmUp), page - layers.begin());
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(HomeScreen, LanguageChangesTheGreetingAndTheTableLabelsOnly) {
    PvaLanguage::instance().setLocale(QStringLiteral("en"));
    EXPECT_TRUE(textOf("greeting").endsWith(QStringLiteral("help?"))) << textOf("greeting").toStdString();
    EXPECT_EQ(probe.find("newChat")->property("text").toString(), QStringLiteral("New Chat"));
    // Not in the table: the caller's text in every language.
    EXPECT_EQ(probe.find("openDrawer")->property("text").toString(), QStringLiteral("打开侧边栏"));
    EXPECT_EQ(probe.find("quickPrompt1")->property("text").toString(),
              QStringLiteral("快捷指令：用一句话解释这个概念"));
}

TEST_F(HomeScreen, QuickPromptStartsATurnAndTheReplyStreamsIntoMarkdown) {
    QQuickItem* prompt = probe.find("quickPrompt1");
    ASSERT_TRUE(prompt);
    prompt->forceActiveFocus();
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    test::spinUntil([&] { return !ai.requests.isEmpty(); });
    ASSERT_EQ(ai.requests.size(), 1);
    // The label's prefix "快捷指令：" is for the control; the message sent is the prompt alone.
    EXPECT_EQ(ai.requests[0].messages.last().content, QStringLiteral("用一句话解释这个概念"));
    EXPECT_FALSE(ai.requests[0].thinking);
    settle();

    // Waiting for the first token: the typing row.
    ASSERT_TRUE(probe.find("messageList"));
    QQuickItem* typing = probe.find("typingIndicator");
    ASSERT_TRUE(typing);
    EXPECT_TRUE(typing->isVisible());

    ai.play(TextDelta{QStringLiteral("# 标题\n\n")});
    // The fenced block gives the reply a code block, whose copy control is looked for below.
    ai.play(TextDelta{QStringLiteral("```python\nprint(1)\n```\n")});
    settle();
    EXPECT_FALSE(probe.find("typingIndicator")->isVisible());
    ai.play(TextDone{});
    ai.finish();
    test::spinUntil([&] { return !home().isStreaming(); });
    settle();
    // The new conversation's title (its first message) heads the screen.
    test::spinUntil([&] { return textOf("title") != QStringLiteral("PVA"); });
    EXPECT_EQ(textOf("title"), QStringLiteral("用一句话解释这个概念"));

    // The finished reply: copy, regenerate, and its code block's copy control.
    const QStringList names = [&] {
        probe.window().requestActivate();
        return test::tabChain(probe.window());
    }();
    EXPECT_TRUE(names.contains(QStringLiteral("复制代码"))) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("重新生成"))) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("复制"))) << names.join(',').toStdString();
    for (const QString& name : names)
        EXPECT_FALSE(name.isEmpty()) << names.join(',').toStdString();
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// The list's live statuses, which every row and strip reads, change only when the statuses
// themselves do, never on a token.
TEST_F(HomeScreen, TokensLeaveTheLiveStatusesAsTheyAre) {
    ASSERT_NO_FATAL_FAILURE(startTurn());
    ai.play(SearchStatus{QStringLiteral("searching"), QStringLiteral("概念"), {}, {}});
    ai.play(TextDelta{QStringLiteral("第一")});
    settle();
    // Finds the line anew on each call, as a change of statuses can replace the item. The text is
    // the line's second child; no line gives an empty string, so the comparison fails and does not
    // crash.
    const auto lineText = [&] {
        QQuickItem* line = probe.find("stripLine");
        return line ? line->childItems().at(1)->property("text").toString() : QString();
    };
    // Two units are far below the clip of 48, so the one ellipsis is the closing one.
    EXPECT_EQ(lineText(), QStringLiteral("正在联网检索：概念…"));
    QQuickItem* content = probe.find("messageList")->parentItem();
    // liveStatuses belongs to the QML item and has no C++ signal to point at, hence the name in
    // SIGNAL(). A misspelt name would give a spy that stays at 0 and let the check below pass, so
    // isValid() comes first.
    QSignalSpy taken(content, SIGNAL(liveStatusesChanged()));
    ASSERT_TRUE(taken.isValid());

    ai.play(TextDelta{QStringLiteral("句")});
    ai.play(TextDelta{QStringLiteral("话")});
    settle();
    EXPECT_EQ(taken.count(), 0) << "a token changed the live statuses";

    ai.play(SearchStatus{QStringLiteral("search_done"),
                         QStringLiteral("概念"),
                         {{QStringLiteral("来源"), QStringLiteral("https://example.org")}},
                         {}});
    settle();
    EXPECT_EQ(taken.count(), 1);
    EXPECT_EQ(lineText(), QStringLiteral("检索到 1 个来源：来源"));
    ai.play(TextDone{});
    ai.finish();
    ASSERT_TRUE(test::spinUntil([&] { return !home().isStreaming(); }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// Whether an animation of `item` or of an item under it runs.
bool animates(QQuickItem* item) {
    // Animations are QObjects without being items, so they are found among children() and not
    // among childItems(); the second loop goes down the visual tree.
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAbstractAnimation") && child->property("running").toBool())
            return true;
    }
    for (QQuickItem* child : item->childItems()) {
        if (animates(child))
            return true;
    }
    return false;
}

// The typing dots stay in the list's footer between turns; hidden, they must not keep the window
// drawing frames.
TEST_F(HomeScreen, HiddenTypingDotsStandStill) {
    ASSERT_NO_FATAL_FAILURE(startTurn());
    QQuickItem* typing = probe.find("typingIndicator");
    ASSERT_TRUE(typing);
    // Seen running first: otherwise the later check could pass with dots that never moved.
    ASSERT_TRUE(test::spinUntil([&] { return typing->isVisible() && animates(typing); }));

    ai.play(TextDelta{QStringLiteral("答")});
    settle();
    EXPECT_FALSE(typing->isVisible());
    EXPECT_FALSE(animates(typing));
    ai.play(TextDone{});
    ai.finish();
    ASSERT_TRUE(test::spinUntil([&] { return !home().isStreaming(); }));
    settle();
    typing = probe.find("typingIndicator");
    ASSERT_TRUE(typing);
    EXPECT_FALSE(animates(typing));
}

// The open conversation is made when one opens, from the page and the composer of that moment, and
// goes with it; the notice stays above whichever composer is shown.
TEST_F(HomeScreen, TheOpenConversationComesAndGoesWithTheComposerInPlace) {
    // Made in the probe's engine, the one that runs the screen. Its implicitHeight of 40 is the
    // middle term of the margins below.
    QQmlComponent composer(&probe.engine());
    composer.setData("import QtQuick\nRectangle { objectName: \"testComposer\"; implicitHeight: 40 }",
                     QUrl());
    probe.root()->setProperty("composer", QVariant::fromValue(&composer));
    // `anchors` is a grouped property: its value is an object, and bottomMargin is read from that.
    const auto noticeMargin = [&] {
        return probe.find("snackBar")
            ->property("anchors")
            .value<QObject*>()
            ->property("bottomMargin")
            .toReal();
    };
    EXPECT_FALSE(probe.find("messageList"));
    // 58 with no conversation open, 52 while one is: the last term falls from 10 to 4 and shows
    // which layout is in place.
    EXPECT_EQ(noticeMargin(), 8 + 40 + 10);

    // Twice, because the second conversation has to be made afresh after newChat() removed the
    // first.
    for (int turn = 1; turn <= 2; ++turn) {
        QQuickItem* prompt = probe.find("quickPrompt1");
        ASSERT_TRUE(prompt);
        prompt->forceActiveFocus();
        QTest::keyClick(&probe.window(), Qt::Key_Return);
        ASSERT_TRUE(test::spinUntil([&] { return ai.requests.size() == turn; }));
        settle();
        ASSERT_TRUE(probe.find("messageList")) << turn;
        EXPECT_TRUE(probe.find("typingIndicator")->isVisible()) << turn;
        EXPECT_EQ(noticeMargin(), 8 + 40 + 4) << turn;

        ai.play(TextDone{});
        ai.finish();
        ASSERT_TRUE(test::spinUntil([&] { return !home().isStreaming(); }));
        home().newChat();
        settle();
        EXPECT_FALSE(probe.find("messageList")) << turn;
        EXPECT_TRUE(probe.find("emptyState")->isVisible()) << turn;
        EXPECT_EQ(noticeMargin(), 8 + 40 + 10) << turn;
    }
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(HomeScreen, ErrorsShowAsARedNotice) {
    // Sent from the page directly, so no store has to fail for it.
    emit page->notice(QStringLiteral("Failed to load conversations"));
    QQuickItem* snack = probe.find("snackBar");
    ASSERT_TRUE(snack);
    EXPECT_TRUE(snack->isVisible());
    EXPECT_EQ(snack->property("text").toString(), QStringLiteral("Failed to load conversations"));
    EXPECT_EQ(snack->property("color").value<QColor>(), QColor(0xDC, 0x26, 0x26));
}

TEST_F(HomeScreen, DarkThemeTurnsThePage) {
    QQuickItem* root = probe.root();
    // Taken before the mode changes. Both samples come from two pixels inside the bottom right
    // corner, where the page's own background shows; settle() gives the window time to take the
    // new colours before the second picture.
    const QImage light = probe.window().grabWindow();
    PavluneTheme::instance().setMode(QStringLiteral("dark"));
    settle();
    const QImage dark = probe.window().grabWindow();
    ASSERT_FALSE(light.isNull());
    EXPECT_EQ(light.pixelColor(root->width() - 2, root->height() - 2), QColor(0xF7, 0xF9, 0xF7));
    EXPECT_EQ(dark.pixelColor(root->width() - 2, root->height() - 2), QColor(0x14, 0x16, 0x18));
}

}  // namespace
}  // namespace pavlune
