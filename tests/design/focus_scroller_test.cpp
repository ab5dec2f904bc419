// The page kit keeps the focused control on screen: every control Tab reaches on a page or in a
// popup shows inside the scroll areas around it, a pointer press does not scroll, and a control
// taller than the view that already shows in part stays where it is.
#include <gtest/gtest.h>
#include <QTest>

#include "support/qml_probe.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

using test::spinUntil;

// True when `item` lies wholly inside the viewport of every Flickable above it.
bool showsInItsScrollAreas(QQuickItem* item) {
    // parentItem follows the visual tree, so every enclosing area is tested and not just the
    // nearest. An item with no Flickable above it passes.
    for (QQuickItem* above = item->parentItem(); above; above = above->parentItem()) {
        if (!above->inherits("QQuickFlickable"))
            continue;
        // The target is the Flickable itself and not its content, so the current scroll offset is
        // already in the box and 0 is the top edge of the viewport.
        const QRectF box = item->mapRectToItem(above, QRectF(0, 0, item->width(), item->height()));
        // Half a pixel of slack absorbs fractional layout. In a view 344 high a bottom of 344.4
        // passes and 344.6 fails.
        if (box.top() < -0.5 || box.left() < -0.5 || box.bottom() > above->height() + 0.5 ||
            box.right() > above->width() + 0.5)
            return false;
    }
    return true;
}

// The content position of the first Flickable above `item`.
QPointF scrolledTo(QQuickItem* item) {
    for (QQuickItem* above = item->parentItem(); above; above = above->parentItem()) {
        if (above->inherits("QQuickFlickable"))
            return {above->property("contentX").toReal(), above->property("contentY").toReal()};
    }
    // With no Flickable above, this gives (0, 0), which fails the check that the view moved.
    return {};
}

struct ScrollCase {
    const char* name;
    QByteArray qml;
    // Picks the axis on which the view must have moved: contentX when true, contentY otherwise.
    bool horizontal;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScrollCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const ScrollCase& scrollCase, std::ostream* out) { *out << scrollCase.name; }

// Thirty buttons, far more than the 400 px window shows, the last named "last".
const QByteArray kButtons = R"qml(
            Repeater {
                model: 30
                Button {
                    required property int index
                    objectName: index === 29 ? "last" : "button" + index
                    text: "按钮 " + index
                    Layout.preferredHeight: 40
                    Layout.preferredWidth: 120
                }
            })qml";

// Each entry is joined with kButtons during static initialisation, so kButtons must stay defined
// above this array. Thirty buttons take at least 1200 px in a column and 3600 px in a row, against
// a window of 400.
const ScrollCase kCases[] = {
    {"PageScrollView", R"qml(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
PvaPage {
    title: "长页"
    focus: true
    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: scroll.availableWidth
)qml" + kButtons + R"qml(
        }
    }
}
)qml",
     false},
    {"PageRowFlickable", R"qml(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
PvaPage {
    title: "横向"
    focus: true
    Flickable {
        anchors.fill: parent
        contentWidth: row.implicitWidth
        clip: true
        RowLayout {
            id: row
)qml" + kButtons + R"qml(
        }
    }
}
)qml",
     true},
    {"PopupScrollView", R"qml(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
Item {
    PvaPopup {
        id: popup
        width: 300
        height: 300
        focus: true
        ScrollView {
            id: scroll
            anchors.fill: parent
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth
)qml" + kButtons + R"qml(
            }
        }
    }
    Component.onCompleted: Qt.callLater(popup.open)
}
)qml",
     false},
};

class FocusScrollerCase : public ::testing::TestWithParam<ScrollCase> {};

// Presses Tab until the focus returns to the control it reached first, checking each stop on the
// way. The tab stops must number fewer than 40, or the loop ends before the round is complete and
// the later check on the first control fails.
TEST_P(FocusScrollerCase, EveryControlTabReachesShows) {
    test::QmlProbe probe;
    probe.window().resize(400, 400);
    ASSERT_TRUE(probe.load(GetParam().qml)) << probe.warnings().join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
    // The popup opens in a deferred call, so its last button may not exist or be visible right
    // after loading.
    ASSERT_TRUE(spinUntil([&] { return probe.find("last") && probe.find("last")->isVisible(); }));
    ASSERT_TRUE(probe.laidOut());
    QQuickItem* last = probe.find("last");
    // Guards the fixture: if the last button showed from the start, the test could pass without
    // any scrolling.
    ASSERT_FALSE(showsInItsScrollAreas(last)) << "the fixture's last control shows without scrolling";

    // Clipped controls are collected instead of failing at the first, so one run names them all.
    QStringList hidden;
    QQuickItem* first = nullptr;
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(&probe.window(), Qt::Key_Tab);
        QQuickItem* focused = probe.window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        // This comparison comes before `first` is set. The other way round, the first step would
        // match itself and end the loop.
        if (focused == first)
            break;
        if (!first)
            first = focused;
        if (!showsInItsScrollAreas(focused))
            hidden << focused->objectName();
        if (focused == last) {
            const QPointF at = scrolledTo(last);
            // To show the last button in full, a view of at most 400 px must move at least 800 px,
            // so 100 is a loose bound.
            EXPECT_GT(GetParam().horizontal ? at.x() : at.y(), 100) << "the view did not move";
        }
    }
    EXPECT_TRUE(hidden.isEmpty()) << "clipped with the focus: " << hidden.join(' ').toStdString();
    // Round again to the first control: the view goes back to its start.
    ASSERT_TRUE(first != nullptr);
    EXPECT_EQ(probe.window().activeFocusItem(), first);
    EXPECT_TRUE(showsInItsScrollAreas(first));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

// The case name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Areas, FocusScrollerCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One column with known positions: "top" at 0 to 40, "edge" at 300 to 360, "tall" at 360 to 2360,
// then blank space down to 2960. The numbers in the tests below come from these heights.
class FocusScrollerQml : public ::testing::Test {
protected:
    void SetUp() override {
        probe.window().resize(400, 400);
        ASSERT_TRUE(probe.load(R"qml(
import QtQuick
import QtQuick.Controls
import Pavlune.Design
PvaPage {
    id: page
    property int clicks: 0
    title: "页"
    focus: true
    ScrollView {
        id: scroll
        objectName: "scroll"
        anchors.fill: parent
        contentWidth: availableWidth
        Column {
            width: scroll.availableWidth
            Button { objectName: "top"; text: "顶部"; height: 40 }
            Item { width: 1; height: 260 }
            Button { objectName: "edge"; text: "边缘"; height: 60; onClicked: page.clicks++ }
            TextArea { objectName: "tall"; width: 300; height: 2000; text: "长文本" }
            Item { width: 1; height: 600 }
        }
    }
}
)qml")) << probe.warnings().join('\n').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe.window()));
        ASSERT_TRUE(probe.laidOut());
        // The ScrollView's contentItem is the Flickable that really scrolls, and contentY is read
        // from it.
        flick = qvariant_cast<QQuickItem*>(probe.find("scroll")->property("contentItem"));
        ASSERT_NE(flick, nullptr);
    }
    qreal contentY() const { return flick->property("contentY").toReal(); }

    test::QmlProbe probe;
    QQuickItem* flick = nullptr;
};

TEST_F(FocusScrollerQml, APointerPressDoesNotScrollAHalfClippedControl) {
    // The button starts at 300 of a view 344 high: its top part shows, its bottom is clipped.
    QQuickItem* edge = probe.find("edge");
    ASSERT_FALSE(showsInItsScrollAreas(edge));
    // Ten pixels below the button's top is y = 310, inside the part that shows.
    const QPoint shown = edge->mapToScene(QPointF(edge->width() / 2, 10)).toPoint();
    QTest::mouseClick(&probe.window(), Qt::LeftButton, {}, shown);
    // Waiting for the click proves that the press reached the button, so an unmoved view means
    // something.
    ASSERT_TRUE(spinUntil([&] { return probe.root()->property("clicks").toInt() == 1; }));
    EXPECT_EQ(contentY(), 0);
    // The keyboard reaching the same control scrolls it just into view.
    probe.find("top")->forceActiveFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(contentY(), 0);
    QTest::keyClick(&probe.window(), Qt::Key_Tab);
    ASSERT_EQ(probe.window().activeFocusItem(), edge);
    EXPECT_TRUE(showsInItsScrollAreas(edge));
    // The least scroll that shows the button puts its bottom, 360, on the lower edge of the view:
    // 360 - 344 = 16.
    EXPECT_NEAR(contentY(), 360 - flick->height(), 1);
}

TEST_F(FocusScrollerQml, AControlTallerThanTheViewThatShowsInPartStaysPut) {
    // At 900 the text area covers the whole view, from 540 px above it to far below.
    flick->setProperty("contentY", 900);
    probe.find("tall")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(contentY(), 900);
    // Wholly out of view, its top is brought in.
    probe.find("top")->forceActiveFocus(Qt::BacktabFocusReason);
    // Set after the focus has moved to "top", since that move may scroll by itself. At 2400 the
    // view starts below the text area's end at 2360.
    flick->setProperty("contentY", 2400);
    probe.find("tall")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_NEAR(contentY(), 360, 1);
}

}  // namespace
}  // namespace pavlune
