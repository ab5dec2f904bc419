import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Profile

// The message centre "消息中心" with an announcement's detail stacked over it; leaving the detail
// marks that announcement read.
FocusScope {
    id: root
    objectName: "messagesPage"
    property MessagesPageController controller
    property bool closable: true
    readonly property alias stack: stack
    signal closeRequested()

    function open(message) {
        return stack.push(detailPage, { message: message }, () => {
            if (root.controller)
                root.controller.markRead(message.id)
        })
    }
    Component.onCompleted: {
        if (root.controller)
            root.controller.reload()
    }
    // The detail page is a component a StackView cannot make bound on Qt 6.4 ("outside its creation
    // context"), so this file stays unbound and it, the list's header and its delegate read its names so.
    // qmllint disable unqualified
    Component {
        id: detailPage
        MessageDetailPage {
            closable: true
            onCloseRequested: stack.pop(undefined)
        }
    }
    // qmllint enable unqualified

    PvaPageStack {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: PvaPage {
            title: "消息中心"
            closable: root.closable
            onCloseRequested: root.closeRequested()
            actions: [
                PvaRefreshAction {
                    objectName: "messagesRefresh"
                    color: Pva.primary
                    enabled: !root.controller.loading
                    onTriggered: root.controller.reload()
                }
            ]
            ListView {
                id: list
                objectName: "messagesList"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                clip: true
                spacing: 10
                boundsBehavior: Flickable.DragAndOvershootBounds
                // Pulled down past its top: load again.
                onDragEnded: {
                    if (list.contentY < list.originY - 64)
                        root.controller.reload()
                }
                model: root.controller.body === "list" ? root.controller.messages : []
                // qmllint disable unqualified
                header: ColumnLayout {
                    width: list.width
                    spacing: 10
                    ProgressRing {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 40
                        width: 22
                        height: 22
                        color: Pva.primary
                        visible: root.controller.body === "loading"
                    }
                    PvaCard {
                        objectName: "messagesError"
                        Layout.fillWidth: true
                        visible: root.controller.body === "error"
                        accessibleName: root.controller.error
                        ColumnLayout {
                            width: parent.width
                            spacing: 10
                            PvaEmpty {
                                Layout.fillWidth: true
                                icon: "cloud_off"
                                text: root.controller.error
                            }
                            PvaButton {
                                objectName: "messagesRetry"
                                Layout.alignment: Qt.AlignHCenter
                                visible: root.controller.body === "error"
                                filled: true
                                label: "重试"
                                iconName: "refresh"
                                onTapped: root.controller.reload()
                            }
                        }
                    }
                    PvaCard {
                        objectName: "messagesEmpty"
                        Layout.fillWidth: true
                        visible: root.controller.body === "empty"
                        accessibleName: "暂无消息"
                        PvaEmpty {
                            width: parent.width
                            icon: "mark_unread_chat_alt"
                            text: "暂无消息"
                        }
                    }
                    PvaText {
                        objectName: "messagesSummary"
                        Layout.fillWidth: true
                        visible: root.controller.body === "list"
                        text: root.controller.summary
                        textStyle: Pva.caption
                    }
                }
                delegate: MessageTile {
                    id: tile
                    required property var modelData
                    width: list.width
                    message: tile.modelData
                    onTapped: root.open(tile.modelData)
                }
                // qmllint enable unqualified
            }
        }
    }
}
