pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Channels

// "更多通信": Feishu, WeChat and QQ with the state the messaging service reports; "去授权" opens a
// channel's QR login, the send action the proactive send sheet.
PvaPage {
    id: root
    objectName: "channelsPage"
    property ChannelsPageController controller
    title: "更多通信"

    function overlay() { return root.Window.window ? root.Window.window.contentItem : root }
    function toneColor(tone) {
        return tone === "green" ? Pva.green : tone === "orange" ? Pva.orange : tone === "cyan" ? Pva.cyan
             : tone === "textDim" ? Pva.textDim : Pva.textSub
    }
    // A sheet's controller goes with its sheet.
    function openQr(id) {
        const login = root.controller.qrLogin(id, root.controller)
        const sheet = login ? qrSheet.createObject(root.overlay(), { controller: login }) as ChannelQrSheet : null
        if (!sheet)
            return
        root.controller.handOver(login, sheet)
        sheet.begin()
    }
    function openSend() {
        const sending = root.controller.proactiveSend(root.controller)
        const sheet = sendSheet.createObject(root.overlay(), { controller: sending }) as ProactiveSendSheet
        if (!sheet)
            return
        root.controller.handOver(sending, sheet)
        sheet.begin()
    }
    function editGateway(form) {
        const dialog = PvaKit.form(root, form.title, [
            { key: "url", label: "网关地址", hint: "ws://192.168.1.10:50432/ws", value: form.url },
            { key: "guid", label: "GUID", hint: "GUID（可选）", value: form.guid },
            { key: "user_id", label: "用户 ID", hint: "用户 ID（可选）", value: form.user_id },
            { key: "token", label: "令牌", kind: "masked", hint: form.hasToken ? "已保存（留空沿用）" : "令牌（可选）" }
        ], "保存并连接")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true)
                root.controller.saveGateway(form.id, dialog.values)
        })
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.gatewayForm.connect(root.editGateway)
        root.controller.load()
    }
    PvaToast { id: toast; duration: 4000; replace: true }
    Component { id: qrSheet; ChannelQrSheet {} }
    Component { id: sendSheet; ProactiveSendSheet {} }

    actions: [
        DudIconButton {
            objectName: "channelsSend"
            iconName: "send"
            color: Pva.primary
            tooltip: "主动发送消息"
            onTapped: root.openSend()
        },
        DudIconButton {
            objectName: "channelsRefresh"
            iconName: "refresh"
            color: Pva.textSub
            tooltip: "刷新连接状态"
            onTapped: root.controller.refresh()
        }
    ]

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 10
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: "渠道" }
            PvaText {
                objectName: "channelsNotice"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: text.length > 0
                text: root.controller.notice
                font.pixelSize: 11
                color: Pva.textDim
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 0
                    Repeater {
                        model: root.controller.channels
                        delegate: ColumnLayout {
                            id: row
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: 0
                            PvaTileDivider { Layout.fillWidth: true; visible: row.index > 0 }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.topMargin: 8
                                Layout.bottomMargin: 8
                                spacing: 12
                                ChannelBadge { glyph: row.modelData.glyph; channelId: row.modelData.id; size: 36 }
                                PvaText { text: row.modelData.name; font.pixelSize: 14; font.weight: Font.Medium }
                                PvaTag {
                                    objectName: "channelStatus_" + row.modelData.id
                                    text: row.modelData.status
                                    tint: root.toneColor(row.modelData.tone)
                                }
                                Item { Layout.fillWidth: true }
                                PvaButton {
                                    objectName: "channelGateway_" + row.modelData.id
                                    label: "网关"
                                    text: "网关 " + row.modelData.name
                                    tint: Pva.textSub
                                    onTapped: root.controller.editGateway(row.modelData.id)
                                }
                                PvaButton {
                                    objectName: "channelAuthorize_" + row.modelData.id
                                    label: "去授权"
                                    text: "去授权 " + row.modelData.name
                                    onTapped: root.openQr(row.modelData.id)
                                }
                            }
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true; implicitHeight: 48 }
        }
    }
    PvaToastView { toast: toast }
}
