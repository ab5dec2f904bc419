import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pavlune
import PavluneUi

// The sheet "添加到会话" with its four sources. A tile closes the sheet, then runs its picker: "文件"
// any file, "相册" a picture from the Pictures folder, "录音文件" a recording to be turned into text;
// "拍照" asks the owner for the camera. A cancelled picker changes nothing.
Item {
    id: picker
    property var audioExtensions: []
    property url picturesFolder
    signal picked(url file)
    signal picture(url file)
    signal recording(url file)
    signal camera()

    function open() {
        sheet.open()
    }
    // The source of a tile, by its label; a label of none of the four picks nothing.
    function runSource(label) {
        if (label === "文件")
            fileDialog.open()
        else if (label === "相册")
            photoDialog.open()
        else if (label === "录音文件")
            audioDialog.open()
        else if (label === "拍照")
            camera()
    }

    readonly property var items: [
        { label: "拍照", icon: "photo_camera" },
        { label: "相册", icon: "photo_library" },
        { label: "录音文件", icon: "audiotrack" },
        { label: "文件", icon: "upload_file" }
    ]

    PvaPopup {
        id: sheet
        objectName: "attachmentSheet"
        modal: true
        focus: true
        width: parent ? parent.width : 0
        x: 0
        y: parent ? parent.height - height : 0
        padding: 0
        Overlay.modal: Rectangle { color: DudPalette.scrim }
        background: Rectangle {
            color: DudPalette.sheetFill
            radius: 16
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 16
                color: parent.color
            }
        }
        contentItem: ColumnLayout {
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
                    onTapped: sheet.close()
                }
                Text {
                    anchors.centerIn: parent
                    text: "添加到会话"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: DudPalette.text
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 12
                spacing: 10
                Repeater {
                    model: picker.items
                    Tappable {
                        required property var modelData
                        objectName: "tile_" + modelData.label
                        Layout.fillWidth: true
                        implicitHeight: 88
                        radius: 12
                        text: modelData.label
                        onTapped: {
                            sheet.close()
                            picker.runSource(modelData.label)
                        }
                        background: Rectangle {
                            radius: 12
                            color: DudPalette.card
                        }
                        contentItem: Column {
                            spacing: 6
                            topPadding: 18
                            PvaIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                name: modelData.icon
                                size: 26
                                color: DudPalette.text
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: modelData.label
                                font.pixelSize: 13
                                color: DudPalette.text
                            }
                        }
                    }
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        title: "文件"
        onAccepted: picker.picked(selectedFile)
    }
    FileDialog {
        id: photoDialog
        title: "相册"
        currentFolder: picker.picturesFolder
        nameFilters: ["图片 (*.jpg *.jpeg *.png *.gif *.webp *.heic *.bmp)"]
        onAccepted: picker.picture(selectedFile)
    }
    FileDialog {
        id: audioDialog
        title: "录音文件"
        nameFilters: ["录音文件 (" + picker.audioExtensions.map(e => "*." + e).join(" ") + ")"]
        onAccepted: picker.recording(selectedFile)
    }
}
