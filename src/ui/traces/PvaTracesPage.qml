pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Traces

// "工作轨迹": the recorded work traces, newest first, in a virtualised list.
PvaPage {
    id: root
    objectName: "tracesPage"
    property TracesPageController controller
    title: "工作轨迹"
    closable: true

    Component.onCompleted: {
        if (root.controller)
            root.controller.reload()
    }
    actions: [
        PvaRefreshAction {
            objectName: "tracesRefresh"
            enabled: !root.controller.loading
            onTriggered: root.controller.reload()
        }
    ]

    ProgressRing {
        anchors.centerIn: parent
        width: 22
        height: 22
        color: Pva.primary
        visible: root.controller.body === "loading"
    }
    PvaCard {
        objectName: "tracesError"
        x: 16
        width: parent.width - 32
        visible: root.controller.body === "error"
        accessibleName: root.controller.error
        ColumnLayout {
            width: parent.width
            spacing: 10
            PvaIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "cloud_off"
                size: 34
                color: Pva.orange
            }
            PvaText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.controller.error
            }
            PvaButton {
                objectName: "tracesRetry"
                Layout.alignment: Qt.AlignHCenter
                visible: root.controller.body === "error"
                filled: true
                label: "重试"
                onTapped: root.controller.reload()
            }
        }
    }
    PvaEmpty {
        objectName: "tracesEmpty"
        anchors.centerIn: parent
        visible: root.controller.body === "empty"
        icon: "timeline"
        text: "还没有工作轨迹，去聊一条消息就会记录"
    }
    ListView {
        id: list
        objectName: "tracesList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        visible: root.controller.body === "list"
        clip: true
        spacing: 10
        reuseItems: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        // Pulled down past its top: load again.
        onDragEnded: {
            if (list.contentY < list.originY - 64 && !root.controller.loading)
                root.controller.reload()
        }
        model: root.controller.traces
        // Light on purpose: a plain rounded box and positioners, as thousands of rows pass by.
        delegate: Rectangle {
            id: card
            required property bool chat
            required property string time
            required property string text
            required property string reply
            required property string meta
            width: list.width
            height: column.implicitHeight + 28
            radius: 16
            color: Pva.card
            border.color: Pva.border
            Accessible.role: Accessible.StaticText
            Accessible.name: card.text
            Column {
                id: column
                x: 14
                y: 14
                width: card.width - 28
                spacing: 6
                Row {
                    spacing: 8
                    PvaTag {
                        text: card.chat ? "对话" : "工作"
                        tint: card.chat ? Pva.primary : Pva.cyan
                    }
                    PvaText {
                        text: card.time
                        textStyle: Pva.caption
                        wrapMode: Text.NoWrap
                    }
                }
                PvaText {
                    width: column.width
                    text: card.text
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                PvaText {
                    width: column.width
                    visible: card.reply.length > 0
                    text: card.reply
                    textStyle: Pva.sub
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                PvaText {
                    width: column.width
                    visible: card.meta.length > 0
                    text: card.meta
                    textStyle: Pva.caption
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                }
            }
        }
    }
}
