import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.Chat

// A 40-unit round button of the top bar: card fill, a soft shadow, an icon in the text colour; the
// tooltip is also its accessible name.
Tappable {
    id: button
    property string iconName
    property real iconSize: 18
    property string label
    implicitWidth: 40
    implicitHeight: 40
    radius: 20
    padding: 0
    text: label
    PvaDeferredToolTip {
        shown: button.hovered && button.label.length > 0
        text: button.label
    }

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: 20
            color: ThemeColors.shadowTint
            dy: 2
            blur: 10
        }
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: DudPalette.card
        }
    }
    contentItem: Item {
        PvaIcon {
            anchors.centerIn: parent
            name: button.iconName
            size: button.iconSize
            color: DudPalette.text
        }
    }
}
