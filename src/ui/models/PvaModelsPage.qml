import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Models
import Pavlune.PageHost

// "蒸馏模型管理": the weight files and knowledge packs of the data folder's "models".
PvaPage {
    id: root
    objectName: "modelsPage"
    property ModelsPageController controller
    title: "蒸馏模型管理"
    closable: true
    // "去训练设置": the training settings over the whole window; returning does not reload the list.
    function openTraining() {
        const host = trainingHost.createObject(root.Window.window ? root.Window.window.contentItem : root) as PageHost
        if (!host)
            return
        const pages = root.controller ? root.controller.pages : null
        const view = pages ? pages.viewOf("PvaTrainingPage") : ""
        if (view.toString().length > 0) {
            host.controller = pages.createController("PvaTrainingPage", host)
            host.view = view
        }
        host.open()
    }
    Component {
        id: trainingHost
        PageHost { title: "训练设置" }
    }

    function rename(index) {
        const d = root.controller.renameDialog(index)
        const prompt = PvaKit.prompt(root, d.title, d.label, d.prefill)
        prompt.finished.connect(function (text) {
            if (text !== undefined && root.controller)
                root.controller.rename(index, text)
        })
    }
    function remove(index) {
        const d = root.controller.deleteDialog(index)
        const confirm = PvaKit.confirm(root, d.title, d.body, "删除")
        confirm.finished.connect(function (yes) {
            if (yes && root.controller)
                root.controller.remove(index)
        })
    }

    ModelsTextDialog { id: textDialog }
    SplitDialog {
        id: splitDialog
        onStarted: (entry, text) => root.controller.split(entry, text)
    }

    actions: [
        DudIconButton {
            objectName: "modelsRefresh"
            iconName: "refresh"
            tooltip: "刷新"
            enabled: !root.controller.loading
            onTapped: root.controller.reload()
        }
    ]


    PvaToast { id: toast; duration: 2000 }
    function showBench(title, score, rows) {
        const sections = [{ heading: score, text: "按关键词命中率计分；推理失败的题记 0 分，不编造结果。" }]
        for (let i = 0; i < rows.length; ++i)
            sections.push({ heading: rows[i].r + "\u3000" + rows[i].q, text: rows[i].a })
        textDialog.show(title, sections)
    }
    function showSplit(text) {
        textDialog.show("切割完成", [{ heading: "", text: text }])
    }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.detailReady.connect(textDialog.show)
        root.controller.splitDone.connect(root.showSplit)
        root.controller.benchDone.connect(root.showBench)
        root.controller.reload()
    }

    Item {
        anchors.fill: parent
        ProgressRing {
            anchors.centerIn: parent
            width: 22
            height: 22
            color: Pva.primary
            visible: root.controller.body === "loading"
        }
        PvaCard {
            visible: root.controller.body === "error" || root.controller.body === "empty"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 460)
            accessibleName: root.controller.body === "error" ? root.controller.error : "还没有蒸馏产物"
            ColumnLayout {
                width: parent.width
                spacing: 12
                PvaIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: root.controller.body === "error" ? "cloud_off" : "local_florist"
                    color: root.controller.body === "error" ? Pva.orange : Pva.textDim
                    size: 34
                }
                PvaText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textStyle: Pva.sub
                    text: root.controller.body === "error" ? root.controller.error
                        : "还没有蒸馏产物。\n去「训练设置」点「开始蒸馏」，从你的真实对话里蒸馏出知识包；也可下载基底 GGUF 权重。\n产出后会出现在这里。"
                }
                PvaButton {
                    Layout.alignment: Qt.AlignHCenter
                    filled: true
                    label: root.controller.body === "error" ? "重试" : "去训练设置"
                    iconName: root.controller.body === "error" ? "refresh" : "tune"
                    onTapped: {
                        if (root.controller.body === "error")
                            root.controller.reload()
                        else
                            root.openTraining()
                    }
                }
            }
        }
        ListView {
            id: list
            objectName: "modelsList"
            anchors.fill: parent
            anchors.margins: 16
            visible: root.controller.body === "list"
            clip: true
            spacing: 12
            // The list's header is a component a ListView cannot make bound on Qt 6.4 ("Component is
            // not ready"), so this file stays unbound and the header and the delegate read its names so.
            // qmllint disable unqualified
            header: PvaText {
                width: list.width
                bottomPadding: 12
                text: root.controller.summary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textStyle: Pva.sub
                wrapMode: Text.Wrap
            }
            model: root.controller.entries
            delegate: ModelCard {
                id: card
                required property var modelData
                required property int index
                width: list.width
                entry: card.modelData
                benchBlocked: root.controller.benching
                onDetail: root.controller.detail(card.index)
                onRename: root.rename(card.index)
                onRemove: root.remove(card.index)
                onSplit: splitDialog.ask(card.index)
                onBench: root.controller.bench(card.index)
            }
            // qmllint enable unqualified
        }
    }
    PvaToastView { toast: toast }
}
