import QtQuick
import Pavlune.Design

// A compact button: filled (`tint` fill, `onPrimary` label) or soft (`tint` at 8 % with a 35 %
// outline). Without `tappable` it looks the same and does nothing.
Tappable {
    id: button
    property string label
    property color tint: Pva.primary
    property bool filled: false
    property string iconName
    text: label
    radius: 9
    leftPadding: 12
    rightPadding: 12
    topPadding: 7
    bottomPadding: 7
    highlightColor: ThemeColors.transparent
    splashColor: ThemeColors.transparent

    background: Rectangle {
        radius: button.radius
        color: button.filled ? button.tint : Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.08)
        border.width: button.filled ? 0 : 1
        border.color: Qt.rgba(button.tint.r, button.tint.g, button.tint.b, 0.35)
    }
    contentItem: Row {
        spacing: 4
        PvaIcon {
            visible: button.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.iconName
            size: 13
            color: button.filled ? Pva.onPrimary : button.tint
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: button.filled ? Pva.onPrimary : button.tint
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
}
