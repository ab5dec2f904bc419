pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Channels

// "主动发送": one text to a real conversation of a bound channel; the receivers remembered from
// inbound messages, or an id typed by hand. The result line shows the backend's receipt or error.
PvaPopup {
    id: sheet
    property ProactiveSendController controller

    accessibleName: "主动发送"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: 0
    width: parent ? parent.width : 0
    height: parent ? Math.min(implicitHeight, parent.height * 0.92) : implicitHeight
    y: parent ? parent.height - height : 0
    padding: 18
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 20 }
    function begin() {
        sheet.open()
        sheet.controller.loadTargets()
    }
    onOpened: message.forceActiveFocus()
    onClosed: {
        sheet.controller.dismiss()
        sheet.destroy()
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                PvaText {
                    Layout.fillWidth: true
                    text: "主动发送"
                    textStyle: Pva.h2
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                DudIconButton {
                    objectName: "sendClose"
                    iconName: "close"
                    color: Pva.textSub
                    tooltip: "关闭"
                    onTapped: sheet.close()
                }
            }
            PvaText {
                Layout.fillWidth: true
                text: "只对已授权的渠道发送；目标来自真实会话记录，或手填官方 id。"
                font.pixelSize: 11
                color: Pva.textDim
            }
            PvaSegmented {
                objectName: "sendChannel"
                Layout.fillWidth: true
                options: ["wechat", "qq", "feishu"]
                labels: ({ wechat: "微信", qq: "QQ", feishu: "飞书" })
                value: sheet.controller.channel
                onChanged: option => sheet.controller.pickChannel(option)
            }
            PvaText {
                Layout.fillWidth: true
                visible: sheet.controller.loading || sheet.controller.targetChips.length === 0
                text: sheet.controller.loading ? "读取目标…"
                                               : "这个渠道还没有收到过消息：请手填 id，或先在对应平台发一条给机器人。"
                font.pixelSize: 11
                color: Pva.textDim
            }
            Flow {
                Layout.fillWidth: true
                spacing: 6
                visible: !sheet.controller.loading
                Repeater {
                    model: sheet.controller.targetChips
                    delegate: PvaButton {
                        id: chip
                        required property var modelData
                        required property int index
                        objectName: "sendTarget_" + chip.index
                        width: Math.min(implicitWidth, 220)
                        label: chip.modelData.label
                        onTapped: sheet.controller.pickTarget(chip.index)
                    }
                }
            }
            TextField {
                id: receiver
                objectName: "sendReceiver"
                Layout.fillWidth: true
                placeholderText: sheet.controller.receiverLabel
                text: sheet.controller.receiver
                onTextEdited: sheet.controller.receiver = text
                Accessible.name: sheet.controller.receiverLabel
            }
            RowLayout {
                Layout.fillWidth: true
                visible: sheet.controller.choosesScope
                spacing: 8
                PvaText { text: "类型"; font.pixelSize: 12; color: Pva.textSub }
                PvaSegmented {
                    objectName: "sendScope"
                    Layout.fillWidth: true
                    options: ["users", "groups"]
                    labels: ({ users: sheet.controller.usersLabel, groups: sheet.controller.groupsLabel })
                    value: sheet.controller.scope
                    onChanged: option => sheet.controller.scope = option
                }
            }
            TextArea {
                id: message
                objectName: "sendMessage"
                Layout.fillWidth: true
                Layout.minimumHeight: 56
                placeholderText: "消息内容"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                Accessible.name: "消息内容"
                KeyNavigation.priority: KeyNavigation.BeforeItem
                KeyNavigation.tab: sendButton
            }
            PvaButton {
                id: sendButton
                objectName: "sendGo"
                Layout.fillWidth: true
                filled: true
                iconName: "send"
                label: sheet.controller.sending ? "发送中…" : "发送"
                onTapped: sheet.controller.sendMessage(message.text)
            }
            PvaText {
                objectName: "sendStatus"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                visible: text.length > 0
                text: sheet.controller.status
                font.pixelSize: 11
                color: sheet.controller.sending ? Pva.textSub : sheet.controller.ok ? Pva.green : Pva.red
            }
        }
    }
}
