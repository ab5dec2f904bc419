pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// The content of the sheet "添加到会话": its handle, its close button, its title and the four
// source tiles. `chosen` names the tile tapped; the sheet itself closes and runs the source.
ColumnLayout {
    id: content
    signal chosen(string label)
    signal closeRequested()

    readonly property var items: [
        { label: "拍照", icon: "photo_camera" },
        { label: "相册", icon: "photo_library" },
        { label: "录音文件", icon: "audiotrack" },
        { label: "文件", icon: "upload_file" }
    ]

    spacing: 8
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        width: 32
        height: 4
        radius: 2
        color: DudPalette.indicator
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: 40
        DudIconButton {
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "close"
            tooltip: PvaT.t("common.close", "关闭")
            onTapped: content.closeRequested()
        }
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: "添加到会话"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: DudPalette.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
    // The tiles share the row equally, whatever their labels' lengths.
    Row {
        id: tiles
        Layout.fillWidth: true
        Layout.margins: 12
        spacing: 10
        readonly property real tileWidth: (width - spacing * (content.items.length - 1)) / content.items.length
        Repeater {
            model: content.items
            Tappable {
                id: sourceTile
                required property var modelData
                objectName: "tile_" + modelData.label
                width: tiles.tileWidth
                implicitHeight: 88
                radius: 12
                text: modelData.label
                onTapped: content.chosen(modelData.label)
                background: Rectangle {
                    radius: 12
                    color: DudPalette.card
                }
                contentItem: Column {
                    spacing: 6
                    topPadding: 18
                    PvaIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: sourceTile.modelData.icon
                        size: 26
                        color: DudPalette.text
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: sourceTile.modelData.label
                        font.pixelSize: 13
                        color: DudPalette.text
                    }
                }
            }
        }
    }
}
