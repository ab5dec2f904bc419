pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// An agent's menu: "编辑" and "删除" (red). Finishes with "edit", "delete" or undefined.
PvaPopup {
    id: menu
    property string agentName
    property var result
    property bool done: false
    signal finished(var choice)

    accessibleName: agentName
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 6
    width: 160
    Overlay.modal: Rectangle { color: ThemeColors.transparent }
    background: Rectangle { color: Pva.card; radius: 12; border.color: Pva.border }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 2
        Repeater {
            model: [{ value: "edit", label: "编辑" }, { value: "delete", label: "删除" }]
            delegate: Tappable {
                id: item
                required property var modelData
                required property int index
                objectName: "agentMenu_" + modelData.value
                Layout.fillWidth: true
                focus: index === 0
                text: modelData.label
                radius: 8
                padding: 10
                background: Item {}
                contentItem: PvaText {
                    text: item.modelData.label
                    color: item.modelData.value === "delete" ? Pva.red : Pva.text
                }
                onTapped: {
                    menu.result = modelData.value
                    menu.close()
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
