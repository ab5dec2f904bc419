import QtQuick
import QtQuick.Controls
import Pavlune.Design
import QtQuick.Layouts

// A modal text prompt: the title and one field holding the initial text, with the hint while it is
// empty; it takes the focus at once. The confirming button ("确定" unless named) finishes with the field's text trimmed; "取消" and every
// other close finish with undefined. Enter does not confirm. Open one with `PvaKit.prompt`.
PvaPopup {
    id: dialog
    property string title
    property string hint
    property string initialText
    property string confirmLabel: "确定"
    property var result
    property bool done: false
    signal finished(var text)

    accessibleName: title
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 360) : 320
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
        TextField {
            id: field
            objectName: "promptField"
            Layout.fillWidth: true
            text: dialog.initialText
            placeholderText: dialog.hint
            Accessible.name: dialog.hint.length > 0 ? dialog.hint : dialog.title
            focus: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            PvaTextButton {
                objectName: "promptCancel"
                label: "取消"
                onTapped: dialog.close()
            }
            PvaTextButton {
                objectName: "promptConfirm"
                label: dialog.confirmLabel
                onTapped: {
                    dialog.result = DialogRules.promptResult(field.text)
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
