pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Experience

// "经验库": reusable patterns, their search, imports from finished tickets and runs, manual
// entries, reuse outcomes and adaptation to a new task.
PvaPage {
    id: root
    objectName: "experiencePage"
    property ExperiencePageController controller
    title: "经验库"
    closable: true

    function overlay() {
        return root.Window.window ? root.Window.window.contentItem : root
    }
    function tintOf(name) {
        return name === "green" ? Pva.green : name === "purple" ? Pva.purple : Pva.primary
    }
    function addManual() {
        const form = PvaKit.form(root.overlay(), "录入经验", [
            { key: "name", kind: "line", label: "经验名称" },
            { key: "task", kind: "multiline", label: "原场景 / 问题" },
            { key: "approach", kind: "multiline", label: "当时真实有效的方案" },
            { key: "tags", kind: "line", label: "标签，用逗号分隔（可选）" },
            { key: "steps", kind: "multiline", label: "可复用步骤，每行一条（可选）" }
        ], "保存")
        form.finished.connect(yes => root.controller.addManual(yes === true, form.values))
    }
    function recordOutcome(index) {
        const form = PvaKit.form(root.overlay(), root.controller.outcomeTitle(index), [
            { key: "success", kind: "switch", label: "本次迁移成功", offLabel: "本次迁移失败", value: true },
            { key: "notes", kind: "multiline", label: "备注（可选）" }
        ], "记录")
        form.finished.connect(function (yes) {
            if (yes === true)
                root.controller.recordOutcome(index, form.values.success === true, form.values.notes || "")
        })
    }
    function adapt(index) {
        const form = PvaKit.form(root.overlay(), root.controller.adaptTitle(index), [
            { key: "task", kind: "multiline", label: "新任务", hint: "输入新任务，生成可复用方案" }
        ], "生成迁移方案")
        form.finished.connect(function (yes) {
            if (yes === true)
                root.controller.adapt(index, form.values.task || "")
        })
    }
    // The plan as selectable plain text: its engine, similarity, note, plan and checklist.
    function showPlan(plan) {
        return PvaKit.viewText(root.overlay(), plan.title + " · " + plan.engine, plan.text)
    }

    PvaToast { id: toast; replace: true; duration: 3000 }
    PvaToastView { toast: toast }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.planReady.connect(root.showPlan)
        root.controller.load()
    }
    actions: [
        DudIconButton {
            objectName: "experienceFromTickets"
            iconName: "task_alt"
            tooltip: "从成功工单导入"
            enabled: !root.controller.loading && !root.controller.busy
            onTapped: root.controller.importFrom("ticket")
        },
        DudIconButton {
            objectName: "experienceFromRuns"
            iconName: "account_tree"
            tooltip: "从成功工作流导入"
            enabled: !root.controller.loading && !root.controller.busy
            onTapped: root.controller.importFrom("workflow")
        },
        DudIconButton {
            objectName: "experienceAdd"
            iconName: "edit_note"
            tooltip: "手工录入"
            enabled: !root.controller.loading && !root.controller.busy
            onTapped: root.addManual()
        }
    ]

    Item {
        anchors.fill: parent
        ProgressRing {
            anchors.centerIn: parent
            width: 22
            height: 22
            color: Pva.primary
            visible: root.controller.loading
        }
        ScrollView {
            id: scroll
            anchors.fill: parent
            visible: !root.controller.loading
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 32
                x: 16
                spacing: 8
                PvaCard {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    visible: root.controller.error.length > 0
                    accessibleName: root.controller.error
                    PvaText { width: parent.width; text: root.controller.error; color: Pva.red }
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    RowLayout {
                        width: parent.width
                        spacing: 8
                        PvaSearchField {
                            id: searchField
                            objectName: "experienceSearchField"
                            Layout.fillWidth: true
                            hint: "检索经验（问题 / 方案 / 标签）"
                            onChanged: text => root.controller.searchTextEdited(text)
                        }
                        PvaButton {
                            objectName: "experienceSearch"
                            label: "检索"
                            iconName: "search"
                            filled: true
                            onTapped: root.controller.search(searchField.text)
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    visible: root.controller.searched
                    title: "检索结果（" + root.controller.results.length + "）"
                }
                PvaCard {
                    Layout.fillWidth: true
                    visible: root.controller.searched && root.controller.results.length === 0
                    accessibleName: "没有真实命中，试试更短的关键词"
                    PvaEmpty { text: "没有真实命中，试试更短的关键词"; icon: "search_off" }
                }
                Repeater {
                    model: root.controller.searched ? root.controller.results : []
                    delegate: PvaCard {
                        id: hit
                        required property var modelData
                        Layout.fillWidth: true
                        accessibleName: hit.modelData.name
                        ColumnLayout {
                            width: parent.width
                            RowLayout {
                                PvaText { Layout.fillWidth: true; text: hit.modelData.name; textStyle: Pva.h2 }
                                PvaTag { text: hit.modelData.score }
                            }
                            PvaText { Layout.fillWidth: true; text: hit.modelData.snippet }
                            PvaText { Layout.fillWidth: true; text: hit.modelData.line; textStyle: Pva.caption }
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    title: "经验模式（" + root.controller.entries.length + "）"
                }
                PvaCard {
                    Layout.fillWidth: true
                    visible: root.controller.entries.length === 0
                    accessibleName: "还没有经验"
                    PvaEmpty { text: "还没有经验\n可手工录入，或从成功工单 / 工作流导入"; icon: "auto_stories" }
                }
                Repeater {
                    model: root.controller.entries
                    delegate: PvaCard {
                        id: card
                        required property var modelData
                        required property int index
                        objectName: "experienceEntry_" + index
                        Layout.fillWidth: true
                        accessibleName: card.modelData.name
                        ColumnLayout {
                            width: parent.width
                            spacing: 6
                            RowLayout {
                                PvaText { Layout.fillWidth: true; text: card.modelData.name; textStyle: Pva.h2 }
                                PvaTag { text: card.modelData.source; tint: root.tintOf(card.modelData.tint) }
                            }
                            PvaText {
                                Layout.fillWidth: true
                                text: card.modelData.task
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                            PvaText {
                                Layout.fillWidth: true
                                text: card.modelData.approach
                                textStyle: Pva.sub
                                maximumLineCount: 3
                                elide: Text.ElideRight
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                PvaText { Layout.fillWidth: true; text: card.modelData.stats; textStyle: Pva.caption }
                                PvaButton {
                                    objectName: "experienceAdapt_" + card.index
                                    label: "迁移"
                                    Accessible.name: "迁移 " + card.modelData.name
                                    onTapped: root.adapt(card.index)
                                }
                                PvaButton {
                                    objectName: "experienceOutcome_" + card.index
                                    label: "结果"
                                    Accessible.name: "结果 " + card.modelData.name
                                    onTapped: root.recordOutcome(card.index)
                                }
                            }
                        }
                    }
                }
                Item { Layout.preferredHeight: 16 }
            }
        }
    }
}
