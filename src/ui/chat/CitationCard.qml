import QtQuick
import Pavlune.Design
import Pavlune.Chat

// One source of a reply: its title and, when there is one, its snippet. It opens nothing.
Rectangle {
    id: card
    property string title
    property var snippet
    implicitHeight: column.implicitHeight + 12
    radius: 4
    color: Qt.rgba(RudoTheme.colors.accent.r, RudoTheme.colors.accent.g, RudoTheme.colors.accent.b, 0.12)
    border.width: 1
    border.color: Qt.rgba(RudoTheme.colors.accent.r, RudoTheme.colors.accent.g, RudoTheme.colors.accent.b, 0.25)

    PvaIcon {
        id: icon
        x: 8
        y: 7
        name: "link"
        size: 13
        color: RudoTheme.colors.accent
    }
    Column {
        id: column
        anchors.left: icon.right
        anchors.leftMargin: 6
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 6
        spacing: 2
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: card.title
            color: RudoTheme.colors.primary
            font.pixelSize: 13
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            visible: card.snippet !== undefined && card.snippet !== null && card.snippet !== ""
            text: visible ? card.snippet : ""
            color: RudoTheme.colors.mutedForeground
            font.pixelSize: 13
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
