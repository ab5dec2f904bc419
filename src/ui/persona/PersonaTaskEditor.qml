import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// The editor of one daily task: name, time (a keyboard-editable 24-hour picker), description and,
// for an existing task, its switch; saved as a rule title, or deleted after a question.
PersonaSubPage {
    id: page
    property TaskEditorController controller
    notifier: controller
    objectName: "taskEditor"
    title: page.controller.title
    Connections {
        target: page.controller
        function onClosed(result) { page.back() }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: "任务" }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    PvaText { text: "任务名" }
                    TextField {
                        objectName: "taskName"
                        Layout.fillWidth: true
                        text: page.controller.name
                        placeholderText: "例如：每日晨间简报"
                        Accessible.name: "任务名"
                        onTextEdited: page.controller.name = text
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        PvaText { Layout.fillWidth: true; text: "每日执行时间" }
                        PvaButton {
                            objectName: "taskTime"
                            label: page.controller.timeLabel
                            iconName: "schedule"
                            text: "每日执行时间 " + page.controller.timeLabel
                            onTapped: {
                                const dialog = PvaKit.pickTime(page, "每日执行时间", page.controller.timeLabel)
                                if (dialog)
                                    dialog.finished.connect(function (time) {
                                        if (time === undefined || time === null)
                                            return
                                        const parts = String(time).split(":")
                                        page.controller.setTime(parseInt(parts[0], 10), parseInt(parts[1], 10))
                                    })
                            }
                        }
                    }
                    PvaText { text: "说明（会随任务一起执行）" }
                    TextArea {
                        objectName: "taskDescription"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 3 * 20 + 16
                        Layout.maximumHeight: 6 * 20 + 16
                        text: page.controller.description
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        placeholderText: "例如：汇总昨日记忆与今日待办，发一份简报"
                        Accessible.name: "说明"
                        onTextChanged: if (text !== page.controller.description) page.controller.description = text
                        // Tab leaves the text for the next control instead of typing a tab.
                        Keys.onTabPressed: (event) => {
                            nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            event.accepted = true
                        }
                        Keys.onBacktabPressed: (event) => {
                            nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            event.accepted = true
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: page.controller.existing
                        PvaText { Layout.fillWidth: true; text: "启用" }
                        Switch {
                            objectName: "taskEnabled"
                            checked: page.controller.enabled
                            Accessible.name: "启用"
                            onToggled: page.controller.enabled = checked
                        }
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        spacing: 8
                        PvaButton {
                            objectName: "taskDelete"
                            visible: page.controller.existing
                            label: "删除任务"
                            iconName: "delete"
                            tint: Pva.red
                            onTapped: {
                                const dialog = PvaKit.confirm(page, page.controller.deleteTitle,
                                                              "删除后不会再自动执行，不可恢复。", "删除")
                                if (dialog)
                                    dialog.finished.connect(function (yes) { if (yes) page.controller.deleteTask() })
                            }
                        }
                        PvaButton {
                            objectName: "taskSave"
                            label: page.controller.saving ? "保存中…" : "保存"
                            iconName: "check"
                            filled: true
                            onTapped: page.controller.save()
                        }
                    }
                }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 24
                PvaText {
                    width: parent.width
                    text: "保存后由调度器每 30 秒检查一次，到点经对话链路真实执行并把结果写入对话记录；同一天不会重复执行。"
                    textStyle: Pva.sub
                }
            }
        }
    }
}
