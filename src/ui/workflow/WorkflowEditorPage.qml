pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Workflow

// The editor of one workflow: name, description, daily time and the ordered steps; nothing is sent
// before "保存", which closes the editor once the backend stored the workflow.
PvaPage {
    id: root
    objectName: "workflowEditor"
    property WorkflowEditorController controller
    title: root.controller.title

    function editStep(index) {
        root.openStepDialog(root.controller.stepDialog(index), index)
    }
    function openStepDialog(d, index) {
        const dialog = PvaKit.form(root, d.title, d.fields, "保存")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true && root.controller)
                root.controller.updateStep(index, dialog.values)
        })
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.saved.connect(root.closeRequested)
    }

    actions: [
        DudIconButton {
            objectName: "editorSave"
            visible: !root.controller.saving
            iconName: "check"
            color: Pva.primary
            tooltip: "保存"
            // Named apart from the step dialog's own "保存" for assistive technology.
            text: "保存工作流"
            onTapped: root.controller.save()
        },
        ProgressRing {
            width: 20
            height: 20
            visible: root.controller.saving
        }
    ]

    PvaToast { id: toast; duration: 4000 }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    TextField {
                        objectName: "editorName"
                        Layout.fillWidth: true
                        font.bold: true
                        text: root.controller.name
                        placeholderText: "工作流名称"
                        Accessible.name: "工作流名称"
                        onTextEdited: root.controller.name = text
                    }
                    TextField {
                        objectName: "editorDescription"
                        Layout.fillWidth: true
                        text: root.controller.description
                        placeholderText: "用途说明（可选）"
                        Accessible.name: "用途说明"
                        onTextEdited: root.controller.description = text
                    }
                    TextField {
                        objectName: "editorSchedule"
                        Layout.fillWidth: true
                        text: root.controller.schedule
                        placeholderText: "每日定时 HH:mm（可选，留空仅手动运行）"
                        inputMethodHints: Qt.ImhPreferNumbers
                        Accessible.name: "每日定时"
                        onTextEdited: root.controller.schedule = text
                    }
                }
            }
            PvaGroupTitle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                title: root.controller.stepsTitle
                trailing: PvaTextButton {
                    objectName: "editorAddStep"
                    label: "+ 添加步骤"
                    onTapped: root.controller.addStep()
                }
            }
            Repeater {
                model: root.controller.steps
                delegate: PvaCard {
                    id: step
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        Rectangle {
                            implicitWidth: 28
                            implicitHeight: 28
                            radius: 8
                            color: Pva.iconBlueBg
                            PvaText { anchors.centerIn: parent; text: step.modelData.badge; color: Pva.iconBlue }
                        }
                        Tappable {
                            objectName: "editorStep_" + step.index
                            Layout.fillWidth: true
                            text: "编辑步骤 " + step.modelData.badge + " " + step.modelData.heading
                            background: Item {}
                            contentItem: ColumnLayout {
                                spacing: 2
                                PvaText { Layout.fillWidth: true; text: step.modelData.heading; elide: Text.ElideRight; wrapMode: Text.NoWrap }
                                PvaText {
                                    Layout.fillWidth: true
                                    text: step.modelData.preview
                                    textStyle: Pva.sub
                                    color: Pva.textDim
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                            }
                            onTapped: root.editStep(step.index)
                        }
                        DudIconButton {
                            objectName: "editorUp_" + step.index
                            iconName: "arrow_upward"
                            tooltip: "上移步骤 " + step.modelData.badge
                            enabled: step.modelData.canUp
                            onTapped: root.controller.move(step.index, -1)
                        }
                        DudIconButton {
                            objectName: "editorDown_" + step.index
                            iconName: "arrow_downward"
                            tooltip: "下移步骤 " + step.modelData.badge
                            enabled: step.modelData.canDown
                            onTapped: root.controller.move(step.index, 1)
                        }
                        DudIconButton {
                            objectName: "editorRemove_" + step.index
                            iconName: "delete"
                            color: Pva.red
                            tooltip: "删除步骤 " + step.modelData.badge
                            enabled: step.modelData.canDelete
                            onTapped: root.controller.removeStep(step.index)
                        }
                    }
                }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 72
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    PvaText { text: "变量与批量"; textStyle: Pva.h2 }
                    PvaText { Layout.fillWidth: true; text: root.controller.help; textStyle: Pva.sub }
                    PvaButton {
                        objectName: "editorCopyJson"
                        label: "复制 JSON"
                        iconName: "content_copy"
                        onTapped: root.controller.copyJson()
                    }
                }
            }
        }
    }
    PvaToastView { toast: toast }
}
