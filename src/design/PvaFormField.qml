import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// One field of a form dialog, drawn by its kind; `edited` gives each new value. A switch whose field
// has an `offLabel` reads it while off; a text field with a `pasteLabel` has a button of that name
// that puts the clipboard's text into it.
FocusScope {
    id: item
    property var field: ({})
    readonly property string kind: field.kind || "line"
    signal edited(var value)

    // Pasted text replaces the field's; an empty clipboard leaves it.
    function paste(text) {
        if (text.length === 0)
            return
        if (area.visible)
            area.text = text
        else
            line.text = text
        item.edited(text)
    }

    objectName: "formField_" + (field.key || "")
    implicitHeight: layout.implicitHeight
    activeFocusOnTab: false

    ColumnLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 4
        PvaText {
            Layout.fillWidth: true
            visible: item.field.label.length > 0 && item.kind !== "switch"
            text: item.field.label
            textStyle: item.kind === "note" ? Pva.body : Pva.caption
            color: item.kind === "note" ? Pva.textSub : Pva.text
            // A note is read out like the dialog's text; an input's label names its input instead.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible || item.kind !== "note"
        }
        TextField {
            id: line
            objectName: "formInput"
            Layout.fillWidth: true
            visible: item.kind === "line" || item.kind === "masked"
            focus: visible
            text: visible ? item.field.value : ""
            placeholderText: item.field.hint
            echoMode: item.kind === "masked" ? TextInput.Password : TextInput.Normal
            inputMethodHints: item.kind === "masked" ? Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                                     : Qt.ImhNone
            Accessible.name: item.field.label
            Accessible.ignored: !visible
            onTextEdited: item.edited(text)
        }
        TextArea {
            id: area
            objectName: "formArea"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(implicitHeight, 88)
            visible: item.kind === "multiline" || item.kind === "mono"
            focus: visible
            text: visible ? item.field.value : ""
            placeholderText: item.field.hint
            wrapMode: item.kind === "mono" ? TextEdit.NoWrap : TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font.family: item.kind === "mono" ? "monospace" : PvaLanguage.fontFamily
            Accessible.name: item.field.label
            Accessible.ignored: !visible
            // Tab moves on to the next control; a tab character is not typed into a form.
            Keys.onTabPressed: (event) => {
                nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                event.accepted = true
            }
            Keys.onBacktabPressed: (event) => {
                nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                event.accepted = true
            }
            onTextChanged: {
                if (visible && activeFocus)
                    item.edited(text)
            }
        }
        PvaTextButton {
            objectName: "formPaste"
            Layout.alignment: Qt.AlignLeft
            visible: (item.field.pasteLabel || "").length > 0 && (line.visible || area.visible)
            label: item.field.pasteLabel || ""
            onTapped: item.paste(Clipboard.text())
        }
        ComboBox {
            id: choice
            objectName: "formChoice"
            Layout.fillWidth: true
            visible: item.kind === "choice"
            focus: visible
            model: visible ? item.field.options : []
            currentIndex: visible ? Math.max(0, item.field.options.indexOf(item.field.value)) : -1
            Accessible.name: item.field.label
            Accessible.ignored: !visible
            onActivated: index => item.edited(item.field.options[index])
        }
        Switch {
            id: toggle
            objectName: "formSwitch"
            Layout.fillWidth: true
            visible: item.kind === "switch"
            focus: visible
            text: checked || !item.field.offLabel ? item.field.label : item.field.offLabel
            checked: visible && item.field.value === true
            Accessible.name: text
            Accessible.ignored: !visible
            onToggled: item.edited(checked)
        }
    }
}
