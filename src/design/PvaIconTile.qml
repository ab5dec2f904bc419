import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// A list row: an icon in a 38-unit circle, title and subtitle, then the trailing item or a chevron.
Tappable {
    id: tile
    property string iconName
    property string title
    property string subtitle
    property color iconBg: Pva.iconBlueBg
    property color iconColor: Pva.iconBlue
    property Item trailing: null
    property bool showChevron: true
    tappable: false
    text: title
    width: parent ? parent.width : implicitWidth
    leftPadding: 14
    rightPadding: 14
    topPadding: 12
    bottomPadding: 12
    Accessible.description: subtitle

    background: Item {}
    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 38
            implicitHeight: 38
            radius: 19
            color: tile.iconBg
            PvaIcon {
                anchors.centerIn: parent
                name: tile.iconName
                size: 19
                color: tile.iconColor
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: tile.title
                color: Pva.text
                font.pixelSize: 14
                font.weight: Font.Medium
                lineHeight: 1.4
                elide: Text.ElideRight
            }
            PvaText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: tile.subtitle
                textStyle: Pva.sub
            }
        }
        Item {
            Layout.alignment: Qt.AlignVCenter
            visible: tile.trailing !== null
            implicitWidth: tile.trailing ? tile.trailing.implicitWidth : 0
            implicitHeight: tile.trailing ? tile.trailing.implicitHeight : 0
            children: tile.trailing ? [tile.trailing] : []
        }
        PvaIcon {
            Layout.alignment: Qt.AlignVCenter
            visible: tile.trailing === null && tile.showChevron
            name: "chevron_right"
            size: 19
            color: Pva.textDim
        }
    }
}
