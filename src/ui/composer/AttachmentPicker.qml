pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Composer

// The sheet "添加到会话" with its four sources. A tile closes the sheet, then runs its picker: "文件"
// any file and "录音文件" a recording to be turned into text, both from the documents folder,
// "相册" a picture from the Pictures folder; "拍照" asks the owner for the camera. A cancelled
// picker changes nothing. `finished` follows once the sheet and the picker it ran are closed, so
// the owner can take the focus back.
Item {
    id: picker
    property var audioExtensions: []
    property url picturesFolder
    property url documentsFolder
    // The file dialog's component; a dialog that cannot be made is reported, never opened.
    property url dialogSource: Qt.resolvedUrl("AttachmentDialog.qml")
    property string pendingSource
    signal picked(url file)
    signal picture(url file)
    signal recording(url file)
    signal camera()
    signal finished()

    function open() {
        sheet.open()
    }
    // The source of a tile, by its label; a label of none of the four picks nothing.
    function runSource(label) {
        if (label === "文件")
            openDialog(label, picker.documentsFolder, [], file => picker.picked(file))
        else if (label === "相册")
            openDialog(label, picker.picturesFolder, ["图片 (*.jpg *.jpeg *.png *.gif *.webp *.heic *.bmp)"],
                       file => picker.picture(file))
        else if (label === "录音文件")
            openDialog(label, picker.documentsFolder, ["录音文件 (" + picker.audioExtensions.map(e => "*." + e).join(" ") + ")"],
                       file => picker.recording(file))
        else {
            if (label === "拍照")
                camera()
            finished()
        }
    }
    function openDialog(title, folder, filters, onAccepted) {
        const component = Qt.createComponent(picker.dialogSource)
        if (component.status !== Component.Ready) {
            console.warn("the file dialog cannot be made:", component.errorString())
            SnackBus.say("无法打开文件选择器：系统缺少 Qt 的文件对话框模块", true, 5000)
            finished()
            return
        }
        const properties = { title: title, nameFilters: filters }
        if (folder !== undefined)
            properties.currentFolder = folder
        const dialog = component.createObject(picker, properties)
        dialog.accepted.connect(() => {
            onAccepted(dialog.selectedFile)
            dialog.destroy()
            picker.finished()
        })
        dialog.rejected.connect(() => {
            dialog.destroy()
            picker.finished()
        })
        dialog.open()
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
        accessibleName: "添加到会话"
        modal: true
        focus: true
        width: parent ? parent.width : 0
        x: 0
        onClosed: {
            const label = picker.pendingSource
            picker.pendingSource = ""
            if (label.length > 0)
                picker.runSource(label)
            else
                picker.finished()
        }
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
        // Made at once, as its ids make it anyway: the popup's accessible node reads the content
        // in a binding, inside which a deferred assignment would run.
        contentItem: ColumnLayout { // qmllint disable deferred-property-id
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
                readonly property real tileWidth: (width - spacing * (picker.items.length - 1)) / picker.items.length
                Repeater {
                    model: picker.items
                    Tappable {
                        id: sourceTile
                        required property var modelData
                        objectName: "tile_" + modelData.label
                        width: tiles.tileWidth
                        implicitHeight: 88
                        radius: 12
                        text: modelData.label
                        onTapped: {
                            picker.pendingSource = modelData.label
                            sheet.close()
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
    }
}
