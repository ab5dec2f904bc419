import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// One announcement: a dot while unread, the title (bold while unread), its time, a chevron.
PvaCard {
    id: tile
    property var message: ({})
    tappable: true
    accessibleName: (message.unread ? "未读 " : "") + message.title
    RowLayout {
        width: parent.width
        spacing: 10
        Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: tile.message.unread ? Pva.iconBlue : ThemeColors.transparent
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            PvaText {
                Layout.fillWidth: true
                text: tile.message.title
                font.weight: tile.message.unread ? Font.Bold : Font.Medium
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
            }
            PvaText {
                Layout.fillWidth: true
                text: tile.message.time
                textStyle: Pva.caption
            }
        }
        PvaIcon {
            name: "chevron_right"
            color: Pva.textDim
        }
    }
}
