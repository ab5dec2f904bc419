// A page scrolls the ways a desktop offers: a mouse drag (on a control or between them, which is no
// click), the wheel and the touchpad, PgUp, PgDn, Home and End; a text field keeps its drags and
// its Home and End. On a wide window the page keeps a readable column in the middle.
#include <gtest/gtest.h>
#include <QTest>
#include <QQuickWindow>
#include <QWheelEvent>

#include "support/qml_probe.h"
#include "support/screenshots.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

using test::spinUntil;

// A text field followed by thirty buttons of 40 px in a 400 px window, so there are well over 800
// px to scroll. Each button click is counted on the page, which lets the tests tell a drag from a
// click.
class PageScrolling : public ::testing::Test {
protected:
    // A failed assertion in SetUp makes GoogleTest skip the test body, so the tests can use
    // `flick` without checking it.
    void SetUp() override {
        probe.window().resize(400, 400);
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
PvaPage {
    id: page
    property int clicks: 0
    title: "长页"
    focus: true
    ScrollView {
        id: scroll
        objectName: "scroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: scroll.availableWidth
            TextField { objectName: "field"; text: "一行可以选中的字"; Layout.fillWidth: true }
            Repeater {
                model: 30
                Button {
                    required property int index
                    objectName: "button" + index
                    text: "按钮 " + index
                    Layout.preferredHeight: 40
                    Layout.fillWidth: true
                    onClicked: page.clicks++
                }
            }
        }
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        ASSERT_TRUE(probe.laidOut());
        flick = qvariant_cast<QQuickItem*>(probe.find("scroll")->property("contentItem"));
        ASSERT_NE(flick, nullptr);
    }
    qreal contentY() const { return flick->property("contentY").toReal(); }
    // The largest contentY, at which the end of the content meets the lower edge of the view.
    qreal bottom() const { return flick->property("contentHeight").toReal() - flick->height(); }
    // The point is in window coordinates at the current scroll position, so it must be asked for
    // again after the view has moved.
    QPoint centreOf(const char* name) const {
        QQuickItem* item = probe.find(name);
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // A mouse drag from `from` by `by`, in steps, let go at once or after a pause.
    void drag(QPoint from, QPoint by) {
        QTest::mousePress(&probe.window(), Qt::LeftButton, {}, from);
        // Multiplying before dividing keeps the steps even: for a drag of -200 the third move is
        // at -60. The last move already stands at the end point, so the release adds no movement.
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(&probe.window(), from + by * step / 10);
        QTest::mouseRelease(&probe.window(), Qt::LeftButton, {}, from + by);
    }
    int clicks() const { return probe.root()->property("clicks").toInt(); }

    test::QmlProbe probe;
    // Belongs to the loaded document and is null until SetUp has found it.
    QQuickItem* flick = nullptr;
};

TEST_F(PageScrolling, AMouseDragOnAControlScrollsAndIsNoClick) {
    drag(centreOf("button3"), QPoint(0, -200));
    // The content follows the pointer, so dragging up by 200 raises contentY by 200.
    EXPECT_NEAR(contentY(), 200, 2);
    EXPECT_EQ(clicks(), 0);
    // Back down, the drag starting beside a control's text.
    drag(QPoint(350, 120), QPoint(0, 150));
    // Dragging down takes the same distance off again: 200 - 150 = 50.
    EXPECT_NEAR(contentY(), 50, 2);
    EXPECT_EQ(clicks(), 0);
    // A plain click still clicks.
    QTest::mouseClick(&probe.window(), Qt::LeftButton, {}, centreOf("button3"));
    EXPECT_EQ(clicks(), 1);
    // The picture is for looking at; whether it could be saved does not affect the result.
    probe.window().grabWindow().save(test::screenshotPath("page_scrolled_by_drag"));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(PageScrolling, AQuickDragGlidesOn) {
    const QPoint from = centreOf("button4");
    QTest::mousePress(&probe.window(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 5; ++step) {
        // The pauses spread the moves over time, which gives the drag a speed to glide on with.
        // Sent at once, they would have no meaningful velocity.
        QTest::qWait(10);
        QTest::mouseMove(&probe.window(), from - QPoint(0, 20 * step));
    }
    QTest::mouseRelease(&probe.window(), Qt::LeftButton, {}, from - QPoint(0, 100));
    // The pointer travels only 100 px, so anything past 150 must come from movement after the
    // release.
    EXPECT_TRUE(spinUntil([&] { return contentY() > 150; })) << contentY();
}

TEST_F(PageScrolling, ATextFieldKeepsItsDragsAndItsHomeAndEnd) {
    const QPoint field = centreOf("field");
    // The drag runs along the text but also 60 px up, which would scroll the page if the page took
    // it.
    drag(field - QPoint(100, 0), QPoint(150, -60));
    EXPECT_EQ(contentY(), 0);
    probe.find("field")->forceActiveFocus();
    QTest::keyClick(&probe.window(), Qt::Key_End);
    EXPECT_EQ(contentY(), 0);
    // The text has eight characters, so position 8 shows that End reached the field and was not
    // merely ignored by the page.
    EXPECT_EQ(probe.find("field")->property("cursorPosition").toInt(), 8);
}

TEST_F(PageScrolling, PageKeysHomeAndEndMoveTheScrollAreaAroundTheFocus) {
    probe.find("button1")->forceActiveFocus();
    QTest::keyClick(&probe.window(), Qt::Key_PageDown);
    // A page key moves nine tenths of the view, so a tenth of the old content stays in sight.
    EXPECT_NEAR(contentY(), flick->height() * 0.9, 1);
    QTest::keyClick(&probe.window(), Qt::Key_End);
    EXPECT_NEAR(contentY(), bottom(), 1);
    QTest::keyClick(&probe.window(), Qt::Key_PageUp);
    // Measured from the bottom, where End has just left the view.
    EXPECT_NEAR(contentY(), bottom() - flick->height() * 0.9, 1);
    QTest::keyClick(&probe.window(), Qt::Key_Home);
    EXPECT_EQ(contentY(), 0);
    // With the focus on the page itself, the keys move its largest scroll area.
    probe.root()->forceActiveFocus();
    QTest::keyClick(&probe.window(), Qt::Key_End);
    EXPECT_NEAR(contentY(), bottom(), 1);
}

// A mouse wheel sends only an angle, 120 per notch, with no phase. A touchpad sends pixel
// distances between a begin and an end phase. Negative y scrolls down.
void sendWheel(QQuickWindow& window, QPoint at, QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
    QWheelEvent event(at, window.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
    // sendEvent delivers before it returns, which is why the event can live on the stack.
    QGuiApplication::sendEvent(&window, &event);
}

// A page opened over the window while the drawer (a modal popup) stays open under it, as every page
// opened from the drawer is: the wheel and the touchpad scroll it; a view with a wheel of its own
// keeps the wheel.
TEST(PageWheel, TheWheelAndTheTouchpadScrollAPageOverTheOpenDrawer) {
    test::QmlProbe probe;
    probe.window().resize(400, 400);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
Item {
    Drawer { id: drawer; width: 300; height: 400; modal: true }
    Popup {
        id: host
        parent: Overlay.overlay
        objectName: "host"
        width: 400; height: 400
        modal: true
        padding: 0
        contentItem: PvaPage {
            title: "长页"
            ScrollView {
                id: scroll
                objectName: "scroll"
                anchors.fill: parent
                contentWidth: availableWidth
                ColumnLayout {
                    width: scroll.availableWidth
                    Rectangle {
                        objectName: "zoomed"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 100
                        WheelHandler {}
                    }
                    Repeater {
                        model: 30
                        Button {
                            required property int index
                            objectName: "button" + index
                            text: "按钮 " + index
                            Layout.preferredHeight: 40
                        }
                    }
                }
            }
        }
    }
    Component.onCompleted: Qt.callLater(() => { drawer.open(); host.open() })
}
)qml")) << probe.warnings().join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    // A Popup is not a visual item, so it is looked up as a plain QObject. Waiting for `opened`
    // keeps the wheel events from arriving before the page is up.
    ASSERT_TRUE(spinUntil([&] { return probe.root()->findChild<QObject*>("host")->property("opened").toBool(); }));
    ASSERT_TRUE(probe.laidOut());
    QQuickItem* flick = qvariant_cast<QQuickItem*>(probe.find("scroll")->property("contentItem"));
    ASSERT_NE(flick, nullptr);
    auto contentY = [&] { return flick->property("contentY").toReal(); };
    QQuickItem* button = probe.find("button3");
    // Fixed once in window coordinates. As the content scrolls beneath it, the point stays inside
    // the scroll area even when the button has gone.
    const QPoint at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();

    for (int notch = 0; notch < 3; ++notch)
        sendWheel(probe.window(), at, {}, QPoint(0, -120), Qt::NoScrollPhase);
    // Polled, as the view may still be moving after the last notch has been delivered.
    ASSERT_TRUE(spinUntil([&] { return contentY() > 100; })) << contentY();
    const qreal afterWheel = contentY();
    // A touchpad gesture: begin and end carry no distance, and the ten updates of 15 px add up to
    // the 150 expected below.
    sendWheel(probe.window(), at, {}, {}, Qt::ScrollBegin);
    for (int step = 0; step < 10; ++step)
        sendWheel(probe.window(), at, QPoint(0, -15), QPoint(0, -15), Qt::ScrollUpdate);
    sendWheel(probe.window(), at, {}, {}, Qt::ScrollEnd);
    EXPECT_TRUE(spinUntil([&] { return contentY() >= afterWheel + 150; })) << contentY();
    // Ten notches up are more than enough to reach the start, where the view must stop at exactly
    // 0.
    sendWheel(probe.window(), at, {}, QPoint(0, 10 * 120), Qt::NoScrollPhase);
    EXPECT_TRUE(spinUntil([&] { return contentY() == 0; })) << contentY();

    QQuickItem* zoomed = probe.find("zoomed");
    // The strip is the first item in the column, so this point lies on it only because the view is
    // back at 0.
    const QPoint onZoomed = zoomed->mapToScene(QPointF(20, 50)).toPoint();
    // Sent downwards, since at the start of the content an upward notch could not move the page
    // anyway and would prove nothing.
    sendWheel(probe.window(), onZoomed, {}, QPoint(0, -120), Qt::NoScrollPhase);
    EXPECT_EQ(contentY(), 0) << "the view with a wheel of its own scrolled the page";
}

TEST(PageWidth, AWideWindowKeepsAReadableColumnInTheMiddle) {
    test::QmlProbe probe;
    probe.window().resize(2560, 600);
    ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import Pavlune.Design
Item {
    anchors.fill: parent
    PvaPage {
        objectName: "page"
        width: parent.width; height: parent.height
        title: "设置"
        Rectangle { objectName: "row"; anchors.left: parent.left; anchors.right: parent.right; height: 40 }
    }
    PvaPage {
        objectName: "widePage"
        width: parent.width; height: parent.height
        wide: true
        Rectangle { objectName: "wideRow"; anchors.left: parent.left; anchors.right: parent.right; height: 40 }
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
    ASSERT_TRUE(probe.laidOut());
    QQuickItem* row = probe.find("row");
    const QRectF box = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    // A column of at most 960 px centred in 2560 has its middle at 1280 and starts no further left
    // than 800.
    EXPECT_LE(box.width(), 960);
    EXPECT_NEAR(box.center().x(), 1280, 1);
    // A page marked `wide` opts out of the column and gives its content the full width.
    EXPECT_EQ(probe.find("wideRow")->width(), 2560);
    // The bar's title starts where the column does.
    QQuickItem* title = nullptr;
    // The title is found by its text among all the page's descendants; if several match, the last
    // one is used.
    for (QQuickItem* item : probe.find("page")->findChildren<QQuickItem*>()) {
        if (item->inherits("QQuickText") && item->property("text").toString() == "设置")
            title = item;
    }
    ASSERT_NE(title, nullptr);
    // Compared in scene coordinates, as the title and the row sit under different parents.
    EXPECT_GE(title->mapToScene(QPointF(0, 0)).x(), box.left());
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace pavlune
