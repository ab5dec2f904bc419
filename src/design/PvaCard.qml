import QtQuick
import Pavlune.Design

// A full-width card: `card` fill, radius 16, the soft shadow, `insets` inside. With `tappable` the
// whole card reacts and emits `tapped`; without it, it neither reacts nor takes its children's taps.
Item {
    id: card
    property real insets: 14
    property bool tappable: false
    property string accessibleName
    default property alias child: holder.data
    signal tapped()

    width: parent ? parent.width : implicitWidth
    implicitWidth: holder.childrenRect.width + 2 * insets
    implicitHeight: holder.childrenRect.height + 2 * insets

    SoftShadow {
        anchors.fill: parent
        radius: 16
        color: Pva.softShadow.color
        dy: Pva.softShadow.dy
        blur: Pva.softShadow.blur
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Pva.card
    }
    Tappable {
        anchors.fill: parent
        visible: card.tappable
        radius: 16
        text: card.accessibleName
        background: Item {}
        onTapped: card.tapped()
    }
    Item {
        id: holder
        x: card.insets
        y: card.insets
        width: card.width - 2 * card.insets
        height: childrenRect.height
    }
}
