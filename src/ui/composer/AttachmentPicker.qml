import QtQuick
import QtQuick.Controls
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
        // The content is made when the sheet first opens, and kept: a sheet that stays closed
        // holds none of its tiles.
        property bool used: false
        onAboutToShow: used = true
        contentItem: Loader {
            active: sheet.used
            source: "AttachmentSheetContent.qml"
            onLoaded: {
                const content = item as AttachmentSheetContent
                content.chosen.connect(label => {
                    picker.pendingSource = label
                    sheet.close()
                })
                content.closeRequested.connect(() => sheet.close())
            }
        }
    }
}
