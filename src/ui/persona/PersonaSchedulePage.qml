import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// "定时任务": the daily tasks, the newest results of their runs, and the editor. F5 or the refresh
// button reads both again; closing an editor reads the tasks again.
PersonaSubPage {
    id: page
    property ScheduleController controller
    notifier: controller
    objectName: "schedulePage"
    title: "定时任务"
    extraActions: [
        PvaRefreshAction {
            objectName: "scheduleRefresh"
            onTriggered: page.controller.refresh()
        }
    ]
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F5) {
            page.controller.refresh()
            event.accepted = true
        }
    }

    function openEditor(row) {
        const editor = page.host.openSubPage(editorPage, function (owner) { return page.controller.openEditor(row, owner) })
        editor.StackView.removed.connect(function () {
            if (page && page.controller)
                page.controller.editorClosed()
        })
    }

    // The stack's pages are components a StackView cannot make bound on Qt 6.4 ("outside its
    // creation context"), so this file stays unbound and they read its names so.
    // qmllint disable unqualified
    Component { id: editorPage; PersonaTaskEditor { host: page.host; onBack: page.host.leave() } }
    // qmllint enable unqualified

    ProgressRing {
        anchors.centerIn: parent
        width: 20
        height: 20
        visible: page.controller.loading
    }
    PvaEmpty {
        anchors.centerIn: parent
        width: parent.width - 32
        visible: !page.controller.loading && page.controller.error.length > 0
        icon: "error_outline"
        text: page.controller.error
    }
    ScrollView {
        anchors.fill: parent
        visible: !page.controller.loading && page.controller.error.length === 0
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaEmpty {
                Layout.fillWidth: true
                Layout.topMargin: 16
                visible: page.controller.rules.length === 0
                icon: "schedule"
                text: "还没有定时任务，点右下角「+」新建一条"
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: page.controller.rules.length === 0
                PvaText { width: parent.width; text: page.controller.explanation; textStyle: Pva.sub }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: page.controller.rules.length > 0
                insets: 4
                Column {
                    width: parent.width
                    Repeater {
                        model: page.controller.rules
                        // This file's sub-page goes on a StackView and so stays unbound (Qt 6.4), and its delegates with it.
                        // qmllint disable unqualified
                        delegate: Column {
                            id: ruleRow
                            required property var modelData
                            required property int index
                            width: parent.width
                            PvaTileDivider { visible: ruleRow.index > 0; width: parent.width }
                            PvaIconTile {
                                tappable: true
                                width: parent.width
                                iconName: ruleRow.modelData.morning ? "wb_sunny" : "nightlight"
                                iconBg: ruleRow.modelData.enabled ? Pva.iconGoldBg : Pva.divider
                                iconColor: ruleRow.modelData.enabled ? Pva.iconGold : Pva.textDim
                                title: ruleRow.modelData.title
                                subtitle: ruleRow.modelData.subtitle
                                trailing: PvaTag {
                                    text: ruleRow.modelData.tag
                                    tint: ruleRow.modelData.enabled ? Pva.green : Pva.textDim
                                }
                                onTapped: page.openEditor(ruleRow.index)
                            }
                        }
                        // qmllint enable unqualified
                    }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: "最近执行" }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 88
                insets: 8
                ColumnLayout {
                    width: parent.width
                    RowLayout {
                        Layout.fillWidth: true
                        visible: page.controller.execError.length > 0
                        PvaIcon { name: "error"; color: Pva.red; size: 16 }
                        PvaText { Layout.fillWidth: true; text: page.controller.execError; textStyle: Pva.sub }
                        PvaTextButton {
                            objectName: "execRetry"
                            label: "重试"
                            onTapped: page.controller.retryExecs()
                        }
                    }
                    PvaEmpty {
                        Layout.fillWidth: true
                        visible: page.controller.execError.length === 0 && page.controller.execs.length === 0
                        icon: "hourglass_empty"
                        text: "还没有执行记录，任务到点后结果会出现在这里"
                    }
                    Repeater {
                        model: page.controller.execError.length === 0 ? page.controller.execs : []
                        // This file's sub-page goes on a StackView and so stays unbound (Qt 6.4), and its delegates with it.
                        // qmllint disable unqualified
                        delegate: Tappable {
                            id: runRow
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            text: modelData.time + " " + modelData.text
                            padding: 8
                            background: Item {}
                            contentItem: ColumnLayout {
                                spacing: 4
                                RowLayout {
                                    PvaIcon { name: "check_circle"; color: Pva.green; size: 14 }
                                    PvaText { Layout.fillWidth: true; text: runRow.modelData.time; textStyle: Pva.sub; color: Pva.textDim }
                                    PvaIcon { name: runRow.modelData.expanded ? "expand_less" : "expand_more"; size: 16; color: Pva.textDim }
                                }
                                PvaText {
                                    Layout.fillWidth: true
                                    text: runRow.modelData.text
                                    textStyle: Pva.sub
                                    maximumLineCount: runRow.modelData.expanded ? 100000 : 2
                                    elide: Text.ElideRight
                                }
                            }
                            onTapped: page.controller.toggleExpanded(index)
                        }
                        // qmllint enable unqualified
                    }
                }
            }
        }
    }
    Tappable {
        id: addTask
        objectName: "scheduleAdd"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        width: 56
        height: 56
        radius: 28
        text: "新建定时任务"
        background: Rectangle { radius: 28; color: Pva.primary }
        contentItem: PvaIcon { name: "add"; color: Pva.onPrimary; size: 24 }
        PvaDeferredToolTip { text: "新建定时任务"; shown: addTask.hovered }
        onTapped: page.openEditor(-1)
    }
}
