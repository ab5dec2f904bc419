pragma ComponentBehavior: Bound
import QtQuick
import Pavlune.Design
import Pavlune.Composer

// The picked files as 60 × 60 tiles in pick order: a picture shows a small decoded preview, any
// other file a paper clip and its name; the cross on a tile removes it.
ListView {
    id: row
    property var attachments: []
    signal remove(int index)

    implicitHeight: 76
    orientation: ListView.Horizontal
    spacing: 8
    clip: true
    model: attachments
    delegate: Item {
        id: attachment
        required property var modelData
        required property int index
        width: 60
        height: 76
        Rectangle {
            y: 8
            width: 60
            height: 60
            radius: 10
            color: DudPalette.cardMuted
            clip: true
            Accessible.role: Accessible.Graphic
            Accessible.name: "附件 " + attachment.modelData.name
            Image {
                anchors.fill: parent
                visible: attachment.modelData.isImage
                source: attachment.modelData.isImage ? modelData.url : ""
                fillMode: Image.PreserveAspectCrop
                // Only a small preview is decoded, whatever the picture's size.
                sourceSize.width: 120
                sourceSize.height: 120
                asynchronous: true
            }
            Column {
                visible: !attachment.modelData.isImage
                anchors.centerIn: parent
                width: 52
                spacing: 2
                PvaIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "attach_file"
                    size: 20
                    color: DudPalette.textSecondary
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: attachment.modelData.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 10
                    color: DudPalette.textSecondary
                }
            }
        }
        Tappable {
            objectName: "removeAttachment"
            x: 44
            y: 2
            width: 20
            height: 20
            radius: 10
            text: "移除附件 " + attachment.modelData.name
            onTapped: row.remove(attachment.index)
            background: Rectangle {
                radius: 10
                color: ThemeColors.mediaScrim
            }
            contentItem: PvaIcon {
                name: "close"
                size: 12
                color: ThemeColors.onSolid
            }
        }
    }
}
