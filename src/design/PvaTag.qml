import QtQuick
import Pavlune.Design

// A small label: solid (`color` fill, `onPrimary` text) or soft (`color` at 10 %, `color` text).
Rectangle {
    id: tag
    property string text
    property color tint: Pva.primary
    property bool solid: false
    implicitWidth: label.implicitWidth + 18
    implicitHeight: label.implicitHeight + 7
    radius: 6
    color: solid ? tint : Qt.rgba(tint.r, tint.g, tint.b, 0.10)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: tag.text
        color: tag.solid ? Pva.onPrimary : tag.tint
        font.pixelSize: 11
        font.weight: Font.DemiBold
    }
}
