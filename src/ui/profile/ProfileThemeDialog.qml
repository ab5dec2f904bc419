pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// "外观设置": the three colour modes, the current one marked. Choosing one finishes with its text;
// any other close with undefined.
PvaPopup {
    id: dialog
    property var modes: []
    property string current
    property var result
    property bool done: false
    signal finished(var mode)

    accessibleName: "外观设置"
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
            model: dialog.modes
            delegate: Tappable {
                id: entry
                required property string modelData
                required property int index
                readonly property bool selected: modelData === dialog.current
                objectName: "themeMode_" + index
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
