pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.PageHost
import Pavlune.Workflow

// "自动化工作流": the stored workflows and the templates, runs with their result sheet, the run
// history, imports shown in full before they are stored, and the editor over the whole window.
PvaPage {
    id: root
    objectName: "workflowPage"
    property WorkflowPageController controller
    // What the sheet being opened shows: its content is made as it opens.
    property var sheetData: ({})
    title: "自动化工作流"

    function openEditor(row, templateRow) {
        const host = editorHost.createObject(root.Window.window ? root.Window.window.contentItem : root) as PageHost
        if (!host)
            return
        host.controller = root.controller.openEditor(row, templateRow, host)
        host.open()
    }
    function run(row) {
        const dialog = PvaKit.form(root, root.controller.runTitle(row), [
            { key: "input", label: "输入参数", kind: "multiline", hint: "输入参数（可选，步骤里用 {{input}} 引用）。多行会按行批量运行。" }
        ], "运行")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true && root.controller)
                root.controller.run(row, dialog.values.input)
        })
    }
    function importJson() {
        const dialog = PvaKit.form(root, "导入工作流 JSON", [
            { key: "json", label: "工作流 JSON", kind: "mono", hint: "{ \"name\": \"...\", \"steps\": [...] }" }
        ], "预览")
        dialog.finished.connect(function (confirmed) {
            if (confirmed !== true || !root.controller)
                return
            const text = dialog.values.json
            const preview = root.controller.importPreview(text)
            if (!preview.ok) {
                toast.show(preview.error, true)
                return
            }
            const check = PvaKit.form(root, preview.title, [{ key: "preview", label: preview.text, kind: "note" }], "导入")
            check.finished.connect(function (yes) {
                if (yes === true && root.controller)
                    root.controller.importJson(text)
            })
        })
    }
    function remove(row) {
        const dialog = PvaKit.confirm(root, root.controller.deleteTitle(row), "仅删除定义，历史运行记录保留。", "删除")
        dialog.finished.connect(function (yes) {
            if (yes && root.controller)
                root.controller.remove(row)
        })
    }
    function showSheet(popup, data) {
        root.sheetData = data
        popup.open()
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.runResult.connect(sheet => root.showSheet(resultSheet, sheet))
        root.controller.runsReady.connect(sheet => root.showSheet(historySheet, sheet))
        root.controller.load()
    }

    Component {
        id: editorHost
        PageHost { title: "工作流编辑器"; view: "qrc:/Pavlune/Workflow/WorkflowEditorPage.qml" }
    }
    WorkflowSheetPopup {
        id: resultSheet
        accessibleName: "运行结果"
        WorkflowRunSheet { anchors.fill: parent; sheet: root.sheetData }
    }
    WorkflowSheetPopup {
        id: historySheet
        accessibleName: "运行记录"
        WorkflowHistorySheet { anchors.fill: parent; sheet: root.sheetData }
    }

    actions: [
        DudIconButton {
            objectName: "workflowHistory"
            iconName: "history"
            color: Pva.primary
            tooltip: "运行记录"
            enabled: !root.controller.loading
            onTapped: root.controller.showRuns()
        },
        DudIconButton {
            objectName: "workflowImport"
            iconName: "download"
            color: Pva.primary
            tooltip: "导入 JSON"
            enabled: !root.controller.loading
            onTapped: root.importJson()
        },
        DudIconButton {
            objectName: "workflowAdd"
            iconName: "add"
            color: Pva.primary
            tooltip: "新建工作流"
            enabled: !root.controller.loading
            onTapped: root.openEditor(-1, -1)
        }
    ]

    PvaToast { id: toast; duration: 3000 }

    ProgressRing {
        anchors.centerIn: parent
        width: 20
        height: 20
        visible: root.controller.loading
    }
    ScrollView {
        anchors.fill: parent
        visible: !root.controller.loading
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaGroupTitle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                title: root.controller.groupTitle
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.workflows.length === 0
                PvaEmpty { width: parent.width; icon: "account_tree"; text: "还没有工作流\n可新建，或从下方模板一键创建" }
            }
            Repeater {
                model: root.controller.workflows
                delegate: PvaCard {
                    id: flow
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            Rectangle {
                                implicitWidth: 38
                                implicitHeight: 38
                                radius: 11
                                color: Pva.iconPurpleBg
                                PvaIcon { anchors.centerIn: parent; name: "account_tree"; color: Pva.iconPurple }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                PvaText { Layout.fillWidth: true; text: flow.modelData.name; elide: Text.ElideRight; wrapMode: Text.NoWrap }
                                PvaText {
                                    Layout.fillWidth: true
                                    text: flow.modelData.summary
                                    textStyle: Pva.sub
                                    color: Pva.textDim
                                    elide: Text.ElideRight
                                    wrapMode: Text.NoWrap
                                }
                            }
                            DudIconButton {
                                objectName: "workflowEdit_" + flow.index
                                iconName: "edit"
                                tooltip: "编辑 " + flow.modelData.name
                                onTapped: root.openEditor(flow.index, -1)
                            }
                            DudIconButton {
                                objectName: "workflowDelete_" + flow.index
                                iconName: "delete"
                                color: Pva.red
                                tooltip: "删除 " + flow.modelData.name
                                onTapped: root.remove(flow.index)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            PvaText {
                                Layout.fillWidth: true
                                text: flow.modelData.lastRun
                                textStyle: Pva.sub
                                color: Pva.textDim
                            }
                            PvaButton {
                                objectName: "workflowRun_" + flow.index
                                filled: true
                                label: "运行"
                                iconName: "play_arrow"
                                text: "运行 " + flow.modelData.name
                                onTapped: root.run(flow.index)
                            }
                        }
                    }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: "模板" }
            Repeater {
                model: root.controller.templates
                delegate: PvaCard {
                    id: tpl
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 12
                        PvaIcon { name: "auto_awesome"; color: Pva.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            PvaText { Layout.fillWidth: true; text: tpl.modelData.name }
                            PvaText { Layout.fillWidth: true; text: tpl.modelData.description; textStyle: Pva.sub; color: Pva.textDim }
                        }
                        PvaButton {
                            objectName: "templateUse_" + tpl.index
                            label: "使用"
                            text: "使用 " + tpl.modelData.name
                            onTapped: root.openEditor(-1, tpl.index)
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true; implicitHeight: 72 }
        }
    }
    PvaToastView { toast: toast }
}
