pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A card's three-dot button and its menu: "设为当前", the card's own second item and "删除".
DudIconButton {
    id: button
    property string secondLabel
    signal chosen(string value)
    iconName: "more_vert"
    iconSize: 20
    color: Pva.textDim
    tooltip: "更多"
    onTapped: menu.open()

    PvaPopup {
        id: menu
        accessibleName: "更多"
        y: button.height
        x: button.width - width
        padding: 4
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle { color: Pva.card; radius: 10; border.color: Pva.border }
        ColumnLayout {
            spacing: 0
            Repeater {
                model: [
                    { label: "设为当前", value: "current" },
                    { label: button.secondLabel, value: "rename" },
                    { label: "删除", value: "delete" }
                ]
                Tappable {
                    id: item
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.minimumWidth: 140
                    text: item.modelData.label
                    padding: 10
                    contentItem: PvaText {
                        text: item.text
                        color: item.modelData.value === "delete" ? Pva.red : Pva.text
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
