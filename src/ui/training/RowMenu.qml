pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A row's "更多操作" button and its menu; `items` are {label, value, danger}.
DudIconButton {
    id: button
    property var items: []
    signal chosen(string value)
    iconName: "more_vert"
    iconSize: 20
    color: Pva.textDim
    tooltip: "更多操作"
    onTapped: menu.open()

    PvaPopup {
        id: menu
        accessibleName: "更多操作"
        y: button.height
        x: button.width - width
        padding: 4
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle { color: Pva.card; radius: 10; border.color: Pva.border }
        ColumnLayout {
            spacing: 0
            Repeater {
                model: button.items
                Tappable {
                    id: item
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.minimumWidth: 120
                    text: item.modelData.label
                    padding: 10
                    contentItem: PvaText {
                        text: item.text
                        color: item.modelData.danger ? Pva.red : Pva.text
                    }
                    onTapped: {
                        menu.close()
                        button.chosen(item.modelData.value)
                    }
                }
            }
        }
    }
}
