import QtQuick
import QtQuick.Controls
import Pavlune.Design

// A square icon button with rounded corners; `tooltip` is shown on hover and names it.
Tappable {
    id: button
    property string iconName
    property real size: 40
    property real iconSize: 18
    property color color: DudPalette.text
    property string tooltip
    radius: 8
    text: tooltip
    implicitWidth: size
    implicitHeight: size
    padding: 0

    PvaDeferredToolTip {
        shown: button.hovered && button.tooltip.length > 0
        text: button.tooltip
    }

    background: Item {}
    contentItem: Item {
        PvaIcon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            color: button.color
        }
    }
}
