import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A manifest in a monospace field: read-only with "复制" and "关闭" for an export, editable with
// "取消" and "导入" for an import. `finished` gives the field's text as typed on the confirming
// button ("复制" or "导入") and undefined on any other close.
PvaPopup {
    id: dialog
    property string title
    property string text
    property bool editable: false
    property var result
    property bool done: false
    signal finished(var text)

    accessibleName: title
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 640) : 480
    height: parent ? Math.min(parent.height - 48, 560) : 480
    padding: 20
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 12
        PvaText {
            Layout.fillWidth: true
            text: dialog.title
            textStyle: Pva.h2
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                id: field
                objectName: "creatorDialogText"
                text: dialog.text
                readOnly: !dialog.editable
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                placeholderText: dialog.editable ? "粘贴 JSON manifest…" : ""
                Accessible.name: dialog.title
                focus: true
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            PvaTextButton {
                objectName: "creatorDialogCancel"
                label: dialog.editable ? "取消" : "关闭"
                onTapped: dialog.close()
            }
            PvaTextButton {
                objectName: "creatorDialogConfirm"
                label: dialog.editable ? "导入" : "复制"
                onTapped: {
                    dialog.result = field.text
                    dialog.close()
                }
            }
        }
    }
    onOpened: field.forceActiveFocus()
    onClosed: {
        if (done)
            return
        done = true
        finished(result)
        destroy()
    }
}
