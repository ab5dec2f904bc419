import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A modal question: the title, the body and two buttons, "取消" and the caller's action in red.
// `finished(true)` only for the action; every other way of closing it finishes with false. Open
// one with `PvaKit.confirm`.
PvaPopup {
    id: dialog
    property string title
    property string body
    property string actionLabel
    property bool result: false
    property bool done: false
    signal finished(bool confirmed)

    accessibleName: title
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 360) : 320
    padding: 20
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
    contentItem: ColumnLayout {
        spacing: 12
        PvaText {
            Layout.fillWidth: true
            text: dialog.title
            textStyle: Pva.h2
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        PvaText {
            Layout.fillWidth: true
            text: dialog.body
            textStyle: Pva.body
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            PvaTextButton {
                objectName: "confirmCancel"
                label: "取消"
                focus: true
                onTapped: dialog.close()
            }
            PvaTextButton {
                objectName: "confirmAction"
                label: dialog.actionLabel
                tint: Pva.red
                onTapped: {
                    dialog.result = true
                    dialog.close()
                }
            }
        }
    }
    onClosed: {
        if (done)
            return
        done = true
        finished(result)
        destroy()
    }
}
