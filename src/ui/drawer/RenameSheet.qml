import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Drawer

// "Rename conversation": one field holding the current title. "Rename", or Enter in the field,
// finishes with the text trimmed; "取消" and any other close finish with undefined.
PvaPopup {
    id: sheet
    property string title
    property var result
    property bool done: false
    signal finished(var text)

    function finishWith(text) {
        result = text.trim()
        close()
    }

    accessibleName: "Rename conversation"
    modal: true
    focus: true
    width: parent ? parent.width : 0
    x: 0
    y: parent ? parent.height - height : 0
    padding: 16
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle {
        color: DudPalette.sheetFill
        radius: 16
    }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 12
        Text {
            textFormat: Text.PlainText
            text: "Rename conversation"
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: DudPalette.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextField {
            id: field
            objectName: "renameField"
            Layout.fillWidth: true
            text: sheet.title
            placeholderText: "Conversation name"
            Accessible.name: placeholderText
            focus: true
            onAccepted: sheet.finishWith(text)
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                objectName: "renameCancel"
                text: "取消"
                flat: true
                onClicked: sheet.close()
                // A plain button ignores a screen reader's press; this one acts on it.
                Accessible.onPressAction: clicked()
            }
            Button {
                objectName: "renameConfirm"
                text: "Rename"
                highlighted: true
                onClicked: sheet.finishWith(field.text)
                Accessible.onPressAction: clicked()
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
