import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// A group heading: the title in `groupTitle`, 13.5 bold, and an optional trailing item.
Item {
    id: group
    property string title
    property Item trailing: null
    implicitWidth: row.implicitWidth + 8
    implicitHeight: row.implicitHeight + 28
    width: parent ? parent.width : implicitWidth

    RowLayout {
        id: row
        x: 4
        y: 18
        width: group.width - 8
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: group.title
            color: Pva.groupTitle
            font.pixelSize: 14
            font.weight: Font.Bold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item {
            implicitWidth: group.trailing ? group.trailing.implicitWidth : 0
            implicitHeight: group.trailing ? group.trailing.implicitHeight : 0
            children: group.trailing ? [group.trailing] : []
        }
    }
}
