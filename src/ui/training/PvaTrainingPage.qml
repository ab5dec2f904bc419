import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.PageHost
import Pavlune.Training

// "训练设置": the sandbox environment and quota, the work traces, the distillation over the chat
// history and the teacher model source, on one scrolling page. The traces and the distilled models
// pages open from the page registry over the window.
PvaPage {
    id: root
    objectName: "trainingPage"
    property TrainingPageController controller
    title: "训练设置"

    function overlay() {
        return root.Window.window ? root.Window.window.contentItem : root
    }
    // Opens the registered page `name` over the window, titled `title`.
    function openPage(name, title) {
        const host = pageHost.createObject(overlay(), { title: title }) as PageHost
        const pages = root.controller ? root.controller.pages : null
        if (pages) {
            const view = pages.viewOf(name)
            if (view.toString().length > 0) {
                host.controller = pages.createController(name, host)
                host.view = view
            }
        }
        host.open()
        return host
    }
    // The trace list; its count is read again once it closes.
    function openTraces() {
        const host = openPage("PvaTracesPage", "工作轨迹")
        host.closed.connect(() => {
            if (root.controller)
                root.controller.reloadTraces()
        })
    }
    function confirmDelete(title, body, action) {
        const confirm = PvaKit.confirm(root, title, body, "删除")
        confirm.finished.connect(function (yes) {
            if (yes && root.controller)
                action()
        })
    }

    Component { id: pageHost; PageHost {} }
    PvaToast { id: toast; duration: 2000 }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.teacher.toast.connect(toast.show)
        root.controller.start()
    }

    ScrollView {
        id: scroll
        objectName: "trainingScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            x: 16
            width: scroll.availableWidth - 32
            spacing: 12

            Item { implicitHeight: 4 }
            TrainingStatusCard {
                Layout.fillWidth: true
                connected: root.controller.connected
                environment: root.controller.environment
                environments: root.controller.environments
                onChosen: name => root.controller.applyEnvironment(name)
            }

            PvaCard {
                objectName: "trainingPolicyCard"
                Layout.fillWidth: true
                accessibleName: "隔离策略"
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        PvaText { Layout.fillWidth: true; text: "隔离策略"; textStyle: Pva.h2; Accessible.role: Accessible.Heading; Accessible.name: text }
                        PvaText {
                            objectName: "trainingPolicySource"
                            text: root.controller.policySource
                            textStyle: Pva.caption
                            color: Pva.textDim
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    NumRow {
                        Layout.fillWidth: true
                        label: "CPU %"
                        hint: "1~100"
                        value: root.controller.cpu
                        onEdited: text => root.controller.cpu = text
                    }
                    NumRow {
                        Layout.fillWidth: true
                        label: "内存 MB"
                        hint: "16~4096"
                        value: root.controller.memory
                        onEdited: text => root.controller.memory = text
                    }
                    NumRow {
                        Layout.fillWidth: true
                        label: "超时 s"
                        hint: "1~300"
                        value: root.controller.timeout
                        onEdited: text => root.controller.timeout = text
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        PvaText { text: "超限动作"; textStyle: Pva.sub }
                        ComboBox {
                            objectName: "trainingExceedAction"
                            model: ["refuse", "kill"]
                            currentIndex: root.controller.exceedAction === "kill" ? 1 : 0
                            Accessible.name: "超限动作"
                            onActivated: index => root.controller.exceedAction = index === 1 ? "kill" : "refuse"
                        }
                        Item { Layout.fillWidth: true }
                        PvaButton {
                            objectName: "trainingSavePolicy"
                            filled: true
                            label: root.controller.saving ? "保存中…" : "保存策略"
                            iconName: "save"
                            tappable: !root.controller.saving
                            onTapped: root.controller.savePolicy()
                        }
                    }
                }
            }

            PvaCard {
                objectName: "trainingTraces"
                Layout.fillWidth: true
                tappable: true
                accessibleName: "工作轨迹"
                onTapped: root.openTraces()
                RowLayout {
                    width: parent.width
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        radius: 10
                        color: Pva.iconCyanBg
                        PvaIcon { anchors.centerIn: parent; name: "timeline"; color: Pva.iconCyan }
                    }
                    PvaText { Layout.fillWidth: true; text: "工作轨迹"; font.weight: Font.Medium }
                    PvaTag { text: root.controller.traceCount + " 条"; tint: Pva.cyan }
                    PvaIcon { name: "chevron_right"; color: Pva.textDim }
                }
            }

            PvaCard {
                objectName: "trainingDistillCard"
                Layout.fillWidth: true
                accessibleName: "知识蒸馏"
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Rectangle {
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 36
                            radius: 10
                            color: Pva.iconPurpleBg
                            PvaIcon { anchors.centerIn: parent; name: "science"; color: Pva.iconPurple }
                        }
                        PvaText { Layout.fillWidth: true; text: "知识蒸馏"; textStyle: Pva.h2; Accessible.role: Accessible.Heading; Accessible.name: text }
                        PvaTag { text: "可蒸馏 " + root.controller.distillPairs + " 对"; tint: Pva.purple }
                    }
                    PvaText {
                        objectName: "trainingCorpus"
                        Layout.fillWidth: true
                        text: root.controller.corpusText
                        textStyle: Pva.sub
                        wrapMode: Text.Wrap
                    }
                    FormButton {
                        objectName: "trainingDistill"
                        Layout.fillWidth: true
                        primary: true
                        label: root.controller.distilling ? "蒸馏中…" : "开始蒸馏"
                        iconName: "science"
                        busy: root.controller.distilling
                        tappable: !root.controller.distilling
                        onTapped: root.controller.runDistill()
                    }
                    Rectangle {
                        objectName: "trainingResult"
                        Layout.fillWidth: true
                        visible: root.controller.hasResult
                        implicitHeight: resultColumn.implicitHeight + 20
                        radius: 10
                        color: Qt.rgba(Pva.green.r, Pva.green.g, Pva.green.b, 0.10)
                        RowLayout {
                            id: resultColumn
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 10
                            PvaIcon { name: "check_circle"; color: Pva.green }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                PvaText { Layout.fillWidth: true; text: root.controller.resultName; font.weight: Font.Bold; elide: Text.ElideRight }
                                PvaText { Layout.fillWidth: true; text: root.controller.resultLine; textStyle: Pva.caption; wrapMode: Text.Wrap }
                            }
                        }
                    }
                    PvaButton {
                        objectName: "trainingOpenModels"
                        visible: root.controller.hasResult
                        label: "去蒸馏模型管理查看"
                        iconName: "arrow_forward"
                        onTapped: root.openPage("PvaModelsPage", "蒸馏模型管理")
                    }
                    PvaText {
                        objectName: "trainingDistillError"
                        Layout.fillWidth: true
                        visible: root.controller.lastError.length > 0
                        text: root.controller.lastError
                        color: Pva.red
                        wrapMode: Text.Wrap
                    }
                }
            }

            PvaGroupTitle { Layout.fillWidth: true; title: "模型配置" }
            PvaText { text: "选一个教师来源"; textStyle: Pva.sub }
            TeacherSource {
                Layout.fillWidth: true
                teacher: root.controller.teacher
                onConfirmDelete: (title, body, action) => root.confirmDelete(title, body, action)
            }
            Item { implicitHeight: 24 }
        }
    }
    PvaToastView { toast: toast }
}
