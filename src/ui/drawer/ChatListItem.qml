import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Drawer

// One conversation row of the drawer: star mark, title, relative time and the "more" button. A tap
// opens it; a long press or "more" opens its menu.
Tappable {
    id: row
    property string conversationId
    property string title
    property bool isStarred
    property string timeText
    property bool selected: false
    signal open()
    signal menu()

    height: 44
    radius: 10
    text: title
    onTapped: open()
    longPressable: true
    onLongPressed: menu()
    background: Rectangle {
        radius: 10
        color: row.selected ? DudPalette.selected : ThemeColors.transparent
    }
    contentItem: RowLayout {
        spacing: 6
        Item { Layout.preferredWidth: 2 }
        PvaIcon {
            visible: row.isStarred
            name: "star"
            size: 12
            color: DudPalette.star
        }
        Text {
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14
            color: DudPalette.text
        }
        Text {
            textFormat: Text.PlainText
            text: row.timeText
            font.pixelSize: 11
            color: DudPalette.textMuted
        }
        DudIconButton {
            objectName: "rowMore"
            iconName: "more_horiz"
            size: 28
            iconSize: 16
            tooltip: PvaT.t("sidebar.more", "更多…")
            onTapped: row.menu()
        }
    }
}
