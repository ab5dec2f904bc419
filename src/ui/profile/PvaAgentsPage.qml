import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Profile

// The agents centre "智能体中心" with its form stacked over it. Escape or the back button leave the
// form; on the list they close the page.
FocusScope {
    id: root
    objectName: "agentsPage"
    property AgentsPageController controller
    property bool closable: true
    readonly property alias stack: stack
    signal closeRequested()

    function overlay() {
        return root.Window.window ? root.Window.window.contentItem : root
    }
    function openForm(id) {
        return stack.push(formPage, { controller: root.controller, agent: root.controller.form(id || "") })
    }
    function showMenu(agent, anchor) {
        const point = anchor.mapToItem(overlay(), 0, anchor.height)
        const menu = agentMenu.createObject(overlay(), { agentName: agent.name, x: Math.max(0, point.x - 120), y: point.y }) as AgentMenu
        menu.finished.connect(choice => {
            if (choice === "edit")
                root.openForm(agent.id)
            else if (choice === "delete")
                root.confirmDelete(agent.id)
        })
        menu.open()
        return menu
    }
    function confirmDelete(id) {
        const d = root.controller.deleteDialog(id)
        // The controller answers with a plain map, {title, body}, whose fields Qt 6.4's qmllint
        // cannot know.
        const confirm = PvaKit.confirm(overlay(), d.title, d.body, "删除") // qmllint disable type
        confirm.finished.connect(yes => {
            if (yes && root.controller)
                root.controller.remove(id)
        })
        return confirm
    }

    PvaToast { id: toast; replace: true; duration: 4000 }
    Connections {
        target: root.controller
        function onToast(text, error) { toast.show(text, error) }
    }
    Component { id: agentMenu; AgentMenu {} }
    // The form page is a component a StackView cannot make bound on Qt 6.4 ("outside its creation
    // context"), so this file stays unbound and reads its names so there.
    // qmllint disable unqualified
    Component {
        id: formPage
        AgentFormPage {
            closable: true
            onCloseRequested: stack.pop(undefined)
            onSaved: stack.pop(true)
        }
    }
    // qmllint enable unqualified

    PvaPageStack {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: PvaPage {
            id: page
            title: "智能体中心"
            closable: root.closable
            onCloseRequested: root.closeRequested()
            actions: [
                DudIconButton {
                    objectName: "agentsAdd"
                    iconName: "add"
                    tooltip: "新建智能体"
                    onTapped: root.openForm("")
                }
            ]
            ScrollView {
                id: scroll
                anchors.fill: parent
                contentWidth: availableWidth
                ColumnLayout {
                    width: scroll.availableWidth - 32
                    x: 16
                    spacing: 10
                    PvaText {
                        objectName: "agentsSummary"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: root.controller.summary
                        textStyle: Pva.sub
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: root.controller.agents
                        delegate: AgentTile {
                            id: tile
                            required property var modelData
                            Layout.fillWidth: true
                            agent: tile.modelData
                            onToggled: enabled => root.controller.setEnabled(tile.modelData.id, enabled)
                            onMenuRequested: anchor => root.showMenu(tile.modelData, anchor)
                        }
                    }
                    PvaCard {
                        objectName: "agentsEmpty"
                        Layout.fillWidth: true
                        visible: root.controller.agents.length === 0
                        accessibleName: "还没有智能体"
                        PvaEmpty {
                            width: parent.width
                            icon: "smart_toy"
                            text: "还没有智能体\n点右上角「+」创建一个专属人设，启用后自动带入对话"
                        }
                    }
                    PvaText {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 24
                        text: "智能体人设保存在本机 agents.json；启用后，其系统提示词会追加到每次对话的 system prompt（多个启用则全部追加），关闭即恢复原样。"
                        textStyle: Pva.caption
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
    PvaToastView { toast: toast }
}
