pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Snapshot

// "快照与备份": the local snapshots of the data folder; a new one, a restore and a deletion, the
// last two after a question.
PvaPage {
    id: root
    objectName: "snapshotPage"
    property SnapshotPageController controller
    title: "快照与备份"

    function create() {
        const dialog = PvaKit.form(root, "保存快照", [
            { key: "label", label: "快照说明", hint: "快照说明（可选）" },
            { key: "workspace", label: "包含工作区文件（sandbox/）", kind: "switch", value: false },
            { key: "note", label: "体积可能较大；模型权重不会被打包", kind: "note" }
        ], "创建")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true && root.controller)
                root.controller.create(dialog.values.label, dialog.values.workspace === true)
        })
    }
    function ask(d, action, onYes) {
        const dialog = PvaKit.confirm(root, d.title, d.body, action)
        dialog.finished.connect(function (yes) {
            if (yes && root.controller)
                onYes()
        })
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.load()
    }

    actions: [
        DudIconButton {
            objectName: "snapshotAdd"
            iconName: "add"
            tooltip: "保存快照"
            enabled: !root.controller.loading && !root.controller.busy
            onTapped: root.create()
        },
        PvaRefreshAction {
            objectName: "snapshotRefresh"
            enabled: !root.controller.loading && !root.controller.busy
            onTriggered: root.controller.load()
        }
    ]

    PvaToast { id: toast; duration: 3000 }

    ProgressRing {
        anchors.centerIn: parent
        width: 24
        height: 24
        color: Pva.primary
        visible: root.controller.loading
    }
    ScrollView {
        anchors.fill: parent
        visible: !root.controller.loading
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
                    spacing: 6
                    RowLayout {
                        PvaIcon { name: "cloud_off"; size: 18; color: Pva.textSub }
                        PvaText { text: "本地快照"; textStyle: Pva.h2 }
                    }
                    PvaText {
                        Layout.fillWidth: true
                        textStyle: Pva.sub
                        text: "快照保存模型注册表、智能体、Dedad Azoru 工单与轨迹、知识库、工作流、日记与规则；可选包含工作区文件。\n加密云端同步尚未配置，本页不提供假开关。"
                    }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: root.controller.groupTitle }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.snapshots.length === 0
                PvaEmpty { width: parent.width; icon: "inventory_2"; text: "还没有快照\n点右上角 + 保存当前状态" }
            }
            Repeater {
                model: root.controller.snapshots
                delegate: PvaCard {
                    id: snap
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        Rectangle {
                            implicitWidth: 36
                            implicitHeight: 36
                            radius: 11
                            color: Pva.iconCyanBg
                            PvaIcon { anchors.centerIn: parent; name: "inventory_2"; color: Pva.iconCyan }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            PvaText { Layout.fillWidth: true; text: snap.modelData.label; font.weight: Font.DemiBold }
                            PvaText { Layout.fillWidth: true; text: snap.modelData.subtitle; textStyle: Pva.sub; color: Pva.textDim }
                        }
                        PvaTextButton {
                            objectName: "snapshotRestore_" + snap.index
                            label: "恢复"
                            text: "恢复 " + snap.modelData.label
                            enabled: !root.controller.busy
                            onTapped: root.ask(root.controller.restoreDialog(snap.index), "恢复",
                                               () => root.controller.restore(snap.index))
                        }
                        DudIconButton {
                            objectName: "snapshotDelete_" + snap.index
                            iconName: "delete"
                            color: Pva.red
                            tooltip: "删除 " + snap.modelData.label
                            enabled: !root.controller.busy
                            onTapped: root.ask(root.controller.deleteDialog(snap.index), "删除",
                                               () => root.controller.remove(snap.index))
                        }
                    }
                }
            }
            PvaText {
                objectName: "snapshotRoot"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: text.length > 0
                text: root.controller.rootText
                textStyle: Pva.sub
                color: Pva.textDim
            }
            Item { Layout.fillWidth: true; implicitHeight: 72 }
        }
    }
    PvaToastView { toast: toast }
}
