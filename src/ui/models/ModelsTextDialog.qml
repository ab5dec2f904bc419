pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A read-only dialog of text sections (a heading, which may be empty, and its text each) with one
// button "关闭". The page keeps one and fills it before each opening.
PvaPopup {
    id: dialog
    objectName: "modelsTextDialog"
    property string title
    property var sections: []

    function show(title, sections) {
        dialog.title = title
        dialog.sections = sections
        dialog.open()
    }

    accessibleName: title
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 480) : 360
    height: parent ? Math.min(parent.height - 96, implicitHeight) : implicitHeight
    padding: 20
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
    contentItem: ColumnLayout {
        spacing: 12
        PvaText {
            Layout.fillWidth: true
            text: dialog.title
            textStyle: Pva.h2
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 8
                Repeater {
                    model: dialog.sections
                    delegate: TextSection {
                        required property var modelData
                        Layout.fillWidth: true
                        heading: modelData.heading
                        text: modelData.text
                    }
                }
            }
        }
        PvaTextButton {
            objectName: "textDialogClose"
            Layout.alignment: Qt.AlignRight
            label: "关闭"
            focus: true
            onTapped: dialog.close()
        }
    }
}
