/*
 * Tests the page kit in two layers: the toast, time and text rules as plain C++ calls, then the
 * QML dialogs and components in a probe window. The dialog tests share a fixture that builds a
 * small document around one opening expression and waits until the dialog is open. The dialog's
 * finished signal stores its value in the root's `outcome`, so a test acts, waits until that is no
 * longer "pending", and only then reads it. Input comes as key and mouse events, or as a `tapped`
 * signal raised on a named item.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include "design/dialog_rules.h"
#include "design/pva_toast.h"
#include "design/time_of_day.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

using test::spinUntil;

// Sends one key click per byte up to the terminating zero, so the text has to be ASCII. The keys
// go to whatever has the focus in the window.
void typeKeys(QWindow* window, const char* keys) {
    for (const char* key = keys; *key; ++key)
        QTest::keyClick(window, *key);
}

// --- the rules, without a window ---

TEST(PvaToastTest, ReplaceModeHidesTheMessageOnScreenAtOnce) {
    // Replace mode is not set here, so this also pins it as the default.
    PvaToast toast;
    toast.show("一");
    toast.show("二", true);
    EXPECT_TRUE(toast.showing());
    EXPECT_EQ(toast.text(), "二");
    EXPECT_TRUE(toast.error());
    EXPECT_EQ(toast.pending(), 0);
}

TEST(PvaToastTest, QueueModeShowsEachMessageInTurnForItsDuration) {
    PvaToast toast;
    toast.setReplace(false);
    // Short turns, so that three of them end well within the 2 s wait below.
    toast.setDuration(40);
    QStringList shown;
    // Connected before the first show, or the first message would be missed. A text is noted only
    // when it differs from the last one, as the signal may come more than once for one message.
    QObject::connect(&toast, &PvaToast::changed, [&] {
        if (toast.showing() && (shown.isEmpty() || shown.last() != toast.text()))
            shown << toast.text();
    });
    toast.show("一");
    toast.show("二", true);
    toast.show("三");
    EXPECT_EQ(toast.text(), "一");
    // The message on screen does not count as pending: three shown, one visible, two waiting.
    EXPECT_EQ(toast.pending(), 2);
    ASSERT_TRUE(spinUntil([&] { return !toast.showing(); }, 2s));
    EXPECT_EQ(shown, (QStringList{"一", "二", "三"}));
    EXPECT_EQ(toast.pending(), 0);
}

TEST(PvaToastTest, DismissBringsTheNextAndClearDropsTheQueue) {
    PvaToast toast;
    toast.setReplace(false);
    // Long enough that no message times out during the test, so each change comes from dismiss or
    // clear.
    toast.setDuration(60000);
    toast.show("一");
    toast.show("二", true);
    toast.dismiss();
    EXPECT_EQ(toast.text(), "二");
    // The error flag travels with its own message through the queue.
    EXPECT_TRUE(toast.error());
    toast.show("三");
    toast.clear();
    EXPECT_FALSE(toast.showing());
    EXPECT_EQ(toast.pending(), 0);
    toast.dismiss();  // nothing on screen: nothing happens
    EXPECT_FALSE(toast.showing());
}

TEST(PvaToastTest, AMessageMayCarryItsOwnDurationAndAnEmptyOneShowsNothing) {
    PvaToast toast;
    toast.setDuration(60000);
    toast.show("");
    EXPECT_FALSE(toast.showing());
    // The third argument overrides the toast's 60000, which could not run out within the 2 s wait.
    toast.show("短", false, 30);
    ASSERT_TRUE(spinUntil([&] { return !toast.showing(); }, 2s));
    toast.setDuration(0);
    // A duration of 0 is raised to 1.
    EXPECT_EQ(toast.duration(), 1);
}

struct FieldCase {
    const char* text;
    int max;
    // Empty when the text holds no digit to read, which is not the same as 0.
    std::optional<int> value;
};

class TimeFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(TimeFieldTest, TypedDigitsAreClampedIntoRange) {
    EXPECT_EQ(TimeOfDay::fieldValue(QString::fromUtf8(GetParam().text), GetParam().max), GetParam().value);
}

// The last two digits are taken first and the range applied afterwards: "123" with a maximum of 59
// gives 23, where clamping the whole number would give 59.
INSTANTIATE_TEST_SUITE_P(Fields, TimeFieldTest,
                         ::testing::Values(FieldCase{"7", 23, 7}, FieldCase{"07", 23, 7}, FieldCase{"23", 23, 23},
                                           FieldCase{"24", 23, 23}, FieldCase{"99", 59, 59},
                                           FieldCase{"123", 59, 23},  // the last two digits typed
                                           FieldCase{"", 23, std::nullopt}, FieldCase{"ab", 59, std::nullopt},
                                           FieldCase{"1a", 23, 1}));

struct ParseCase {
    const char* text;
    std::optional<TimeOfDay::Time> time;
};

class TimeParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TimeParseTest, AcceptsOnlyRealTimesOfDay) {
    EXPECT_EQ(TimeOfDay::parse(QString::fromUtf8(GetParam().text)), GetParam().time);
}

// Out-of-range times are rejected here, not clamped as in a single field. The hour may have one
// digit but the minute needs two, so "9:05" parses and "9:5" does not.
INSTANTIATE_TEST_SUITE_P(
    Labels, TimeParseTest,
    ::testing::Values(ParseCase{"09:05", TimeOfDay::Time{9, 5}}, ParseCase{"9:05", TimeOfDay::Time{9, 5}},
                      ParseCase{" 23:59 ", TimeOfDay::Time{23, 59}}, ParseCase{"00:00", TimeOfDay::Time{0, 0}},
                      ParseCase{"24:00", std::nullopt}, ParseCase{"12:60", std::nullopt},
                      ParseCase{"9:5", std::nullopt}, ParseCase{"123:00", std::nullopt},
                      ParseCase{"", std::nullopt}, ParseCase{"ab:cd", std::nullopt}));

TEST(TimeOfDayTest, StepsWrapRoundAndTheLabelHasTwoDigitsEach) {
    TimeOfDay time;
    time.setLabel("23:59");
    // Hour and minute wrap independently. From 23:59 the hour step gives 00:59 and the minute step
    // 00:00; a carry into the hour would give 01:00.
    time.stepHour(1);
    time.stepMinute(1);
    EXPECT_EQ(time.label(), "00:00");
    // The same holds backwards: 00:00, 23:00, then 23:59, with no hour borrowed.
    time.stepHour(-1);
    time.stepMinute(-1);
    EXPECT_EQ(time.label(), "23:59");
    time.setLabel("7:05");
    EXPECT_EQ(time.label(), "07:05");
    // A label that does not parse leaves the time as it was.
    time.setLabel("nonsense");
    EXPECT_EQ(time.label(), "07:05");
    // The setters clamp where the steps wrap: 40 becomes 23 and -3 becomes 0.
    time.setHour(40);
    time.setMinute(-3);
    EXPECT_EQ(time.label(), "23:00");
}

struct TrimCase {
    QString text;
    QString result;
};

class PromptResultTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(PromptResultTest, TrimsSurroundingWhiteSpaceOnly) {
    EXPECT_EQ(DialogRules::promptResult(GetParam().text), GetParam().result);
}

// The ideographic space, the no-break space and the byte order mark count as surrounding blanks
// too. QString::trimmed alone would leave the byte order mark, which Qt does not class as a space.
// Blanks inside the text stay.
INSTANTIATE_TEST_SUITE_P(
    Texts, PromptResultTest,
    ::testing::Values(TrimCase{"  小鹿 ", "小鹿"}, TrimCase{"\t\n", ""},
                      TrimCase{QString::fromUtf8("\u3000伙伴\u3000"), "伙伴"},
                      TrimCase{QString::fromUtf8("\uFEFF名字\u00A0"), "名字"}, TrimCase{"a  b", "a  b"},
                      TrimCase{"", ""}));

// --- the components, in a window ---

class PageKitQml : public ::testing::Test {
protected:
    // Loads a document whose root holds the opened dialog as `dialog`, its result in `outcome`;
    // `extra` joins the root's members.
    bool open(const QByteArray& opener, const QByteArray& extra = {}) {
        // `opener` lands on the right of an assignment, so it must be a single JavaScript
        // expression that returns the dialog.
        const QByteArray qml = R"qml(
import QtQuick
import Pavlune.Design

Item {
    id: root
    property var dialog: null
    property var outcome: "pending"
    width: 480
    height: 640
    )qml" + extra + R"qml(
    // Once the root stands in the probe's window, which a popup needs to open in.
    Component.onCompleted: Qt.callLater(() => {
        dialog = )qml" + opener + R"qml(
        dialog.finished.connect(value => root.outcome = value)
    })
}
)qml";
        if (!probe.load(qml))
            return false;
        // The dialog is still null until the deferred call has run, hence the null test before its
        // `opened` property is read.
        return spinUntil([&] { return dialog() && dialog()->property("opened").toBool(); });
    }
    QObject* dialog() const { return probe.root()->property("dialog").value<QObject*>(); }
    QVariant outcome() const { return probe.root()->property("outcome"); }
    // "pending" marks a dialog that has not finished. A null or undefined result therefore counts
    // as finished, which the cancel tests rely on, but no test may use that word as its result.
    bool finished() const { return outcome() != QVariant(QStringLiteral("pending")); }
    // The accessible names the Tab key reaches, in any order.
    QStringList tabNames() {
        // Sorting by code unit makes the comparison independent of tab order, so expected lists
        // must be written sorted: "删除" comes before "取消".
        QStringList names = test::tabChain(probe.window());
        names.sort();
        return names;
    }
    void tap(const char* name) {
        QQuickItem* item = probe.find(name);
        // A failed assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(item) << name;
        // Raises the signal directly, without a pointer event, so nothing is proved about where
        // the item lies or whether it can be hit.
        QMetaObject::invokeMethod(item, "tapped");
    }

    test::QmlProbe probe;
};

TEST_F(PageKitQml, ConfirmGivesTrueOnlyForItsAction) {
    ASSERT_TRUE(open(R"(PvaKit.confirm(root, "删除人格「小鹿」", "删除后不可恢复", "删除"))"));
    EXPECT_EQ(probe.find("confirmAction")->property("text").toString(), "删除");
    // The list is compared whole, so an extra tab stop or an unnamed one fails as well.
    EXPECT_EQ(tabNames(), (QStringList{"删除", "取消"}));
    tap("confirmAction");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(outcome(), QVariant(true));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// Adds a parameter to the existing fixture, which lets TEST_P use open, tap and outcome.
class ConfirmClosed : public PageKitQml, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConfirmClosed, AnyOtherWayGivesFalse) {
    ASSERT_TRUE(open(R"(PvaKit.confirm(root, "重置伙伴", "不可恢复", "重置"))"));
    // Wrapped in a QByteArray so that the contents are compared and not two pointers.
    if (QByteArray(GetParam()) == "cancel")
        tap("confirmCancel");
    else
        QTest::keyClick(&probe.window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(outcome(), QVariant(false));
}

INSTANTIATE_TEST_SUITE_P(Ways, ConfirmClosed, ::testing::Values("cancel", "escape"));

TEST_F(PageKitQml, PromptTakesTheFocusAndGivesTheTrimmedText) {
    ASSERT_TRUE(open(R"(PvaKit.prompt(root, "新建人格", "给这套人格起个名字", ""))"));
    QQuickItem* field = probe.find("promptField");
    // Keys go to the focused item, so typing has to wait until the field has the focus.
    ASSERT_TRUE(spinUntil([&] { return field->hasActiveFocus(); }));
    typeKeys(&probe.window(), "  deer  ");
    // Enter does not confirm.
    QTest::keyClick(&probe.window(), Qt::Key_Return);
    // A window: nothing may confirm the prompt after the key either.
    test::spin();
    EXPECT_FALSE(finished());
    EXPECT_EQ(tabNames(), (QStringList{"取消", "确定", "给这套人格起个名字"}));
    tap("promptConfirm");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(outcome(), QVariant(QStringLiteral("deer")));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(PageKitQml, PromptCancelledGivesNothing) {
    ASSERT_TRUE(open(R"(PvaKit.prompt(root, "修改当前人格名字", "例如 PVA / lumen", "PVA"))"));
    EXPECT_EQ(probe.find("promptField")->property("text").toString(), "PVA");
    tap("promptCancel");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    // Either an undefined or a null result is accepted as nothing.
    EXPECT_FALSE(outcome().isValid() && !outcome().isNull());
}

TEST_F(PageKitQml, TimePickerIsEditedByKeys) {
    ASSERT_TRUE(open(R"(PvaKit.pickTime(root, "选择时间", "08:30"))"));
    QQuickItem* hour = probe.find("timeHour");
    ASSERT_TRUE(spinUntil([&] { return hour->hasActiveFocus(); }));
    // Selects the "08" already there, so the typed digits replace it.
    QTest::keyClick(&probe.window(), Qt::Key_A, Qt::ControlModifier);
    typeKeys(&probe.window(), "29");  // past the range: clamped
    QTest::keyClick(&probe.window(), Qt::Key_Tab);
    // Tab has moved on to the minutes, where Down, Down, Up gives 29, 28, 29.
    QTest::keyClick(&probe.window(), Qt::Key_Down);  // 30 -> 29
    QTest::keyClick(&probe.window(), Qt::Key_Down);
    QTest::keyClick(&probe.window(), Qt::Key_Up);
    // Read after the focus has left the field: the typed 29 has become 23, the largest hour.
    EXPECT_EQ(hour->property("text").toString(), "23");
    tap("timeConfirm");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(outcome(), QVariant(QStringLiteral("23:29")));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(PageKitQml, TimePickerNamesEveryControl) {
    // A time that does not parse leaves the picker at midnight.
    ASSERT_TRUE(open(R"(PvaKit.pickTime(root, "选择时间", "25:00"))"));
    EXPECT_EQ(probe.find("timeHour")->property("text").toString(), "00");
    EXPECT_EQ(tabNames(), (QStringList{"分钟", "取消", "小时", "确定"}));
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_FALSE(outcome().isValid() && !outcome().isNull());
}

TEST_F(PageKitQml, BottomSheetResizesWithinItsBoundsAndFinishesWithItsValue) {
    // The bounds are fractions of the parent's height. The content is a Component on the root, and
    // its button ends the sheet through `root.dialog`.
    ASSERT_TRUE(open(R"(PvaKit.sheet(root, sheetContent, { min: 0.3, initial: 0.5, max: 0.7 }))",
                     R"(property Component sheetContent: Component {
        PvaButton { objectName: "sheetButton"; label: "选这个"; onTapped: root.dialog.finish("chosen") }
    })"));
    QObject* sheet = dialog();
    const double window = sheet->property("parent").value<QQuickItem*>()->height();
    EXPECT_DOUBLE_EQ(sheet->property("height").toDouble(), 0.5 * window);
    QQuickItem* handle = probe.find("sheetHandle");
    handle->forceActiveFocus();
    // Five presses must cover the 0.2 up to the maximum, and the eight below the 0.4 down to the
    // minimum, so a key step has to be at least 0.05 of the height. Spare presses must stop at the
    // bound.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&probe.window(), Qt::Key_Up);
    EXPECT_NEAR(sheet->property("height").toDouble(), 0.7 * window, 0.01);
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(&probe.window(), Qt::Key_Down);
    EXPECT_NEAR(sheet->property("height").toDouble(), 0.3 * window, 0.01);
    EXPECT_EQ(tabNames(), (QStringList{"调整高度", "选这个"}));
    tap("sheetButton");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(outcome(), QVariant(QStringLiteral("chosen")));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(PageKitQml, ToastViewShowsPlainTextRedForErrors) {
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Design

Item {
    width: 400
    height: 300
    property alias toast: toast
    readonly property color red: Pva.red
    readonly property color text: Pva.text
    PvaToast { id: toast }
    PvaToastView { objectName: "toastView"; toast: toast }
}
)qml"));
    auto* toast = probe.root()->property("toast").value<PvaToast*>();
    QQuickItem* view = probe.find("toastView");
    EXPECT_FALSE(view->isVisible());
    toast->show("删除失败：<b>x</b>", true);
    EXPECT_TRUE(view->isVisible());
    // As plain text the tags in the message appear as typed and are not read as markup.
    EXPECT_EQ(probe.find("toastText")->property("textFormat").toInt(), 0 /* Text.PlainText */);
    EXPECT_EQ(probe.find("toastText")->property("text").toString(), "删除失败：<b>x</b>");
    EXPECT_EQ(view->property("color"), probe.root()->property("red"));
    // Replaces the error at once, and the colour must follow the new message.
    toast->show("已保存");
    EXPECT_EQ(view->property("color"), probe.root()->property("text"));
    QMetaObject::invokeMethod(toast, "dismiss");
    EXPECT_FALSE(view->isVisible());
}

TEST_F(PageKitQml, F5AndTheButtonRefreshAndRightClickOrMenuKeyIsALongPress) {
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Design

Item {
    width: 400
    height: 300
    property int refreshed: 0
    property int longPresses: 0
    property int taps: 0
    PvaPage {
        anchors.fill: parent
        title: "页面"
        actions: [PvaRefreshAction { objectName: "refresh"; onTriggered: refreshed++ }]
        Tappable {
            objectName: "row"
            width: 200
            height: 40
            text: "一行"
            longPressable: true
            onTapped: taps++
            onLongPressed: longPresses++
        }
    }
}
)qml"));
    QQuickItem* row = probe.find("row");
    QQuickItem* refresh = probe.find("refresh");
    // The focus sits on a row inside the page, so F5 has to work from there and not just from the
    // page itself.
    row->forceActiveFocus();
    QTest::keyClick(&probe.window(), Qt::Key_F5);
    EXPECT_EQ(probe.root()->property("refreshed").toInt(), 1);
    QMetaObject::invokeMethod(refresh, "tapped");
    EXPECT_EQ(probe.root()->property("refreshed").toInt(), 2);

    const QPoint centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    QTest::mouseClick(&probe.window(), Qt::RightButton, {}, centre);
    EXPECT_EQ(probe.root()->property("longPresses").toInt(), 1);
    // A right click must not count as a tap as well.
    EXPECT_EQ(probe.root()->property("taps").toInt(), 0);
    QTest::keyClick(&probe.window(), Qt::Key_Menu);
    EXPECT_EQ(probe.root()->property("longPresses").toInt(), 2);
    QTest::keyClick(&probe.window(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(probe.root()->property("longPresses").toInt(), 3);
    EXPECT_EQ(probe.root()->property("taps").toInt(), 0);
    QTest::mouseClick(&probe.window(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(probe.root()->property("taps").toInt(), 1);
    // The reverse also holds: a left click taps and leaves the long presses at 3.
    EXPECT_EQ(probe.root()->property("longPresses").toInt(), 3);
    // Exactly two tab stops are allowed, so a page that gained another focusable control would
    // fail here.
    EXPECT_EQ(test::tabChain(probe.window()).size(), 2);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace pavlune
