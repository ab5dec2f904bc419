import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A modal form of one to five fields (see `DialogRules.formFields` for their kinds) under a title.
// `values` holds what the fields say, by key. The confirming button finishes with true, the
// cancelling one ("取消" unless named) with false, every other close (Escape, a press outside) with undefined; read `values` in the
// handler of `finished`. Open one with `PvaKit.form`.
PvaPopup {
    id: dialog
    property string title
    property var fields: []
    property string confirmLabel: "确定"
    property string cancelLabel: "取消"
    property var values: ({})
    property var result
    property bool done: false
    readonly property var shownFields: DialogRules.formFields(fields)
    signal finished(var confirmed)

    function setValue(key, value) {
        const next = Object.assign({}, values)
        next[key] = value
        values = next
    }

    Component.onCompleted: values = DialogRules.formValues(shownFields)
    accessibleName: title
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 400) : 360
    height: parent ? Math.min(implicitHeight, parent.height - 48) : implicitHeight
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
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: column.implicitHeight
            contentWidth: availableWidth
            ColumnLayout {
                id: column
                width: scroll.availableWidth
                spacing: 10
                Repeater {
                    id: repeater
                    model: dialog.shownFields
                    delegate: PvaFormField {
                        required property var modelData
                        Layout.fillWidth: true
                        field: modelData
                        onEdited: value => dialog.setValue(modelData.key, value)
                    }
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            PvaTextButton {
                objectName: "formCancel"
                label: dialog.cancelLabel
                onTapped: {
                    dialog.result = false
                    dialog.close()
                }
            }
            PvaTextButton {
                objectName: "formConfirm"
                label: dialog.confirmLabel
                onTapped: {
                    dialog.result = true
                    dialog.close()
                }
            }
        }
    }
    // The first field that takes input.
    onOpened: {
        for (let i = 0; i < repeater.count; ++i) {
            const field = repeater.itemAt(i)
            if (field && field.kind !== "note") {
                field.forceActiveFocus()
                return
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
