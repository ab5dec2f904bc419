pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.GroupChat

// "多模型群聊": up to six models answer one question; a moderator writes the synthesis.
PvaPage {
    id: root
    objectName: "groupChatPage"
    property GroupChatController controller
    title: "多模型群聊"
    closable: true

    PvaToast { id: toast; replace: true; duration: 4000 }
    Component.onCompleted: {
        if (root.controller)
            root.controller.toast.connect(toast.show)
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: scroll.availableWidth
            spacing: 8
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                ColumnLayout {
                    width: parent.width
                    spacing: 2
                    PvaText {
                        text: "参与模型（最多 6 个）"
                        textStyle: Pva.h2
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    PvaText {
                        Layout.fillWidth: true
                        visible: root.controller.models.length === 0
                        text: "还没有可用模型，请先到「模型商店」添加或下载。"
                        textStyle: Pva.sub
                    }
                    Repeater {
                        model: root.controller.models
                        delegate: CheckDelegate {
                            id: row
                            required property var modelData
                            Layout.fillWidth: true
                            objectName: "groupChatModel_" + row.modelData.id
                            checked: row.modelData.ticked
                            text: row.modelData.title
                            Accessible.name: row.modelData.title
                            Accessible.description: row.modelData.subtitle
                            // A delegate takes no focus by itself: Tab reaches each tick so.
                            focusPolicy: Qt.StrongFocus
                            topPadding: 4
                            bottomPadding: 4
                            onToggled: root.controller.tick(row.modelData.id, checked)
                            contentItem: ColumnLayout {
                                spacing: 1
                                PvaText { Layout.fillWidth: true; text: row.modelData.title; wrapMode: Text.NoWrap; elide: Text.ElideRight }
                                PvaText {
                                    Layout.fillWidth: true
                                    text: row.modelData.subtitle
                                    textStyle: Pva.caption
                                    wrapMode: Text.NoWrap
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                RowLayout {
                    width: parent.width
                    spacing: 8
                    ScrollView {
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(Math.max(question.implicitHeight, 4 * 22), 8 * 22)
                        TextArea {
                            id: question
                            objectName: "groupChatQuestion"
                            text: root.controller.question
                            onTextChanged: root.controller.question = text
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            placeholderText: "输入一个值得讨论的问题…"
                            Accessible.name: "输入一个值得讨论的问题…"
                            // Tab leaves the question for the next control instead of typing a tab.
                            Keys.onTabPressed: (event) => {
                                nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                event.accepted = true
                            }
                            Keys.onBacktabPressed: (event) => {
                                nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                                event.accepted = true
                            }
                        }
                    }
                    Item {
                        Layout.alignment: Qt.AlignBottom
                        implicitWidth: 40
                        implicitHeight: 40
                        DudIconButton {
                            objectName: "groupChatSend"
                            anchors.fill: parent
                            visible: !root.controller.busy
                            iconName: "forum"
                            color: Pva.primary
                            tooltip: "开始讨论"
                            onTapped: root.controller.ask()
                        }
                        ProgressRing {
                            anchors.centerIn: parent
                            width: 18
                            height: 18
                            color: Pva.primary
                            visible: root.controller.busy
                        }
                    }
                }
            }
            PvaGroupTitle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.result["shown"] === true
                title: "讨论结果"
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.result["shown"] === true && root.controller.result["ok"] !== true
                accessibleName: root.controller.result["error"] || ""
                PvaText {
                    objectName: "groupChatError"
                    width: parent.width
                    text: root.controller.result["error"] || ""
                    color: Pva.red
                }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.result["ok"] === true
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        PvaIcon { name: "gavel"; size: 18; color: Pva.primary }
                        PvaText { Layout.fillWidth: true; text: "主持人裁决"; textStyle: Pva.h2 }
                        PvaText { text: root.controller.result["engine"] || ""; textStyle: Pva.caption }
                    }
                    TextEdit {
                        objectName: "groupChatSynthesis"
                        Layout.fillWidth: true
                        text: root.controller.result["synthesis"] || ""
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Pva.text
                        font.pixelSize: 14
                    }
                }
            }
            Repeater {
                model: root.controller.result["ok"] === true ? root.controller.result["replies"] : []
                delegate: PvaCard {
                    id: card
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    ColumnLayout {
                        width: parent.width
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            PvaIcon {
                                name: card.modelData.ok ? "check_circle" : "error"
                                size: 18
                                color: card.modelData.ok ? Pva.green : Pva.red
                            }
                            PvaText { Layout.fillWidth: true; text: card.modelData.name; font.weight: Font.Medium }
                            PvaText { text: card.modelData.meta; textStyle: Pva.caption }
                        }
                        TextEdit {
                            Layout.fillWidth: true
                            text: card.modelData.text
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            color: Pva.text
                            font.pixelSize: 14
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 16 }
        }
    }
    PvaToastView { toast: toast }
}
