import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Works

// One file's text, read-only and plain, in a monospace font; or the message that stands in for it.
PvaPage {
    id: preview
    objectName: "filePreview"
    property FilePreviewController controller
    title: controller ? controller.title : ""
    ProgressRing {
        anchors.centerIn: parent
        width: 22
        height: 22
        color: Pva.primary
        visible: preview.controller.loading
    }
    PvaCard {
        objectName: "filePreviewMessage"
        x: 16
        width: parent.width - 32
        visible: !preview.controller.loading && preview.controller.message.length > 0
        accessibleName: preview.controller.message
        RowLayout {
            width: parent.width
            spacing: 10
            PvaIcon {
                name: "info"
                color: Pva.textDim
            }
            PvaText {
                Layout.fillWidth: true
                text: preview.controller.message
            }
        }
    }
    ScrollView {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 16
        visible: !preview.controller.loading && preview.controller.message.length === 0
        TextArea {
            objectName: "filePreviewText"
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 13
            text: preview.controller.text
            Accessible.name: preview.title
            background: Rectangle { color: Pva.card; radius: 12 }
        }
    }
}
