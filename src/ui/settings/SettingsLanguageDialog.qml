pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// "语言 / Language": one entry per language, the current one marked. Choosing an entry finishes
// with its text; any other close with undefined.
PvaPopup {
    id: dialog
    property var languages: []
    property string current
    property var result
    property bool done: false
    signal finished(var language)

    accessibleName: "语言 / Language"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 320) : 320
    padding: 16
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 4
        PvaText {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: dialog.accessibleName
            textStyle: Pva.h2
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Repeater {
            model: dialog.languages
            delegate: Tappable {
                id: entry
                required property string modelData
                required property int index
                readonly property bool selected: modelData === dialog.current
                objectName: "language_" + index
                Layout.fillWidth: true
                text: modelData
                radius: 8
                padding: 10
                focus: selected
                Accessible.role: Accessible.RadioButton
                Accessible.checkable: true
                Accessible.checked: selected
                background: Item {}
                contentItem: RowLayout {
                    spacing: 12
                    PvaIcon {
                        name: entry.selected ? "radio_button_checked" : "radio_button_unchecked"
                        size: 20
                        color: entry.selected ? Pva.primary : Pva.textDim
                    }
                    PvaText {
                        Layout.fillWidth: true
                        text: entry.modelData
                    }
                }
                onTapped: {
                    dialog.result = modelData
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
