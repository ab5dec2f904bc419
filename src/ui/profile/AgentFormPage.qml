import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Profile

// "新建智能体" or "编辑智能体": name (required), description and system prompt. "保存" hands the
// texts to the controller, which says whether the form may close.
PvaPage {
    id: form
    objectName: "agentForm"
    property AgentsPageController controller
    property var agent: ({})
    signal saved()

    title: form.agent.title
    // The stack focuses the page as it opens it: typing starts in the name.
    onActiveFocusChanged: {
        if (activeFocus)
            nameField.forceActiveFocus()
    }
    function save() {
        if (form.controller.save(form.agent.id, nameField.text, descField.text, promptField.text))
            form.saved()
    }
    actions: [
        PvaButton {
            objectName: "agentSave"
            filled: true
            label: "保存"
            iconName: "check"
            onTapped: form.save()
        }
    ]
    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: scroll.availableWidth
            spacing: 10
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    PvaText { text: "名称（必填）"; textStyle: Pva.caption }
                    TextField {
                        id: nameField
                        objectName: "agentName"
                        Layout.fillWidth: true
                        focus: true
                        text: form.agent.name
                        maximumLength: form.controller.nameLimit
                        placeholderText: "如：翻译官、健身教练"
                        Accessible.name: "名称（必填）"
                    }
                    PvaText { text: "简介"; textStyle: Pva.caption; Layout.topMargin: 6 }
                    TextField {
                        id: descField
                        objectName: "agentDescription"
                        Layout.fillWidth: true
                        text: form.agent.description
                        maximumLength: form.controller.descriptionLimit
                        placeholderText: "一句话说明这个智能体是做什么的"
                        Accessible.name: "简介"
                    }
                    PvaText { text: "系统提示词（人设，启用后注入对话）"; textStyle: Pva.caption; Layout.topMargin: 6 }
                    TextArea {
                        id: promptField
                        objectName: "agentPrompt"
                        Layout.fillWidth: true
                        // Four to eight lines, then it scrolls with the page.
                        Layout.preferredHeight: Math.min(Math.max(implicitHeight, 4 * font.pixelSize * 1.6),
                                                         8 * font.pixelSize * 1.6)
                        text: form.agent.systemPrompt
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        placeholderText: "例如：你是一名资深翻译，始终用简体中文回复，翻译时保留原文格式并附术语表。"
                        Accessible.name: "系统提示词"
                        // Tab moves on to the next control; a tab character is not typed.
                        Keys.onTabPressed: event => {
                            nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            event.accepted = true
                        }
                        Keys.onBacktabPressed: event => {
                            nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            event.accepted = true
                        }
                    }
                }
            }
            PvaText {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: "保存后在列表打开「启用」开关，下一条对话即生效。"
                textStyle: Pva.caption
                wrapMode: Text.Wrap
            }
        }
    }
}
