import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Channels

// A channel's QR login: the code with its countdown, the state of the login, and in the setup
// guide the gateway's address. Closing it stops the login's polls.
PvaPopup {
    id: sheet
    property QrLoginController controller

    function begin() {
        sheet.open()
        sheet.controller.requestQr("")
    }

    accessibleName: sheet.controller ? sheet.controller.title : ""
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 64, 360) : 320
    height: parent ? Math.min(implicitHeight, parent.height - 80) : implicitHeight
    padding: 20
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 20 }
    onOpened: cancel.forceActiveFocus()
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
            spacing: 12
            ChannelBadge {
                Layout.alignment: Qt.AlignHCenter
                size: 46
                glyph: sheet.controller ? sheet.controller.glyph : ""
                channelId: sheet.controller ? sheet.controller.channelId : ""
            }
            PvaText {
                Layout.alignment: Qt.AlignHCenter
                text: sheet.controller ? sheet.controller.title : ""
                textStyle: Pva.h2
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            PvaText {
                Layout.fillWidth: true
                visible: sheet.controller && sheet.controller.sandbox
                horizontalAlignment: Text.AlignHCenter
                text: "在 Linux 沙箱内运行官方 dud-qqbot，扫码登录后由沙箱直连。"
                font.pixelSize: 12
                color: Pva.textSub
            }
            Rectangle {
                objectName: "qrBox"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 210
                implicitHeight: 210
                radius: 12
                color: ThemeColors.codeGround
                border.width: 1
                border.color: Pva.border
                readonly property string phase: sheet.controller ? sheet.controller.phase : "loading"
                readonly property bool showsCode: (phase === "waiting" || phase === "scanned") && sheet.controller.hasQr
                ProgressRing {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    color: Pva.primary
                    visible: parent.phase === "loading" || ((parent.phase === "waiting" || parent.phase === "scanned") && !parent.showsCode)
                }
                PvaIcon {
                    anchors.centerIn: parent
                    visible: parent.phase === "candidate"
                    name: "router"
                    size: 52
                    color: Pva.primary
                }
                PvaIcon {
                    anchors.centerIn: parent
                    visible: parent.phase === "confirmed"
                    name: "check_circle"
                    size: 62
                    color: Pva.green
                }
                PvaIcon {
                    anchors.centerIn: parent
                    visible: parent.phase === "error" || (parent.showsCode && sheet.controller.qrImageBroken)
                    name: parent.phase === "error" ? "link_off" : "broken_image"
                    size: 42
                    color: Pva.orange
                }
                Image {
                    anchors.centerIn: parent
                    width: 190
                    height: 190
                    fillMode: Image.PreserveAspectFit
                    visible: parent.showsCode && sheet.controller.qrImage.length > 0 && !sheet.controller.qrImageBroken
                    source: visible ? sheet.controller.qrImage : ""
                }
                PvaQrCode {
                    objectName: "qrCode"
                    anchors.centerIn: parent
                    width: 190
                    height: 190
                    visible: parent.showsCode && sheet.controller.qrImage.length === 0
                    text: sheet.controller ? sheet.controller.qrContent : ""
                }
            }
            PvaText {
                objectName: "qrHint"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: sheet.controller ? sheet.controller.hint : ""
                textStyle: Pva.sub
            }
            PvaText {
                objectName: "qrCandidate"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                visible: text.length > 0
                horizontalAlignment: Text.AlignHCenter
                text: sheet.controller ? sheet.controller.candidateText : ""
                font.pixelSize: 14
                font.weight: Font.DemiBold
                wrapMode: Text.WrapAnywhere
            }
            RowLayout {
                Layout.fillWidth: true
                visible: sheet.controller && sheet.controller.phase === "candidate"
                spacing: 10
                PvaButton {
                    objectName: "qrDeclineGateway"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 40
                    label: "不使用"
                    tint: Pva.textSub
                    onTapped: sheet.controller.declineCandidate()
                }
                PvaButton {
                    objectName: "qrAcceptGateway"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 40
                    label: "使用此网关"
                    filled: true
                    onTapped: sheet.controller.acceptCandidate()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: sheet.controller && sheet.controller.guideMode
                spacing: 8
                TextField {
                    id: address
                    objectName: "qrGatewayAddress"
                    Layout.fillWidth: true
                    font.pixelSize: 13
                    placeholderText: "ws://192.168.1.10:50432"
                    inputMethodHints: Qt.ImhUrlCharactersOnly
                    Accessible.name: "网关地址"
                }
                PvaButton {
                    objectName: "qrRetryGateway"
                    label: "填写并重试出码"
                    filled: true
                    implicitHeight: 42
                    onTapped: sheet.controller.retryWithGateway(address.text)
                }
            }
            PvaText {
                objectName: "qrNote"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
                visible: text.length > 0
                horizontalAlignment: Text.AlignHCenter
                text: sheet.controller ? sheet.controller.note : ""
                font.pixelSize: 11
                color: sheet.controller && sheet.controller.noteError ? Pva.red : Pva.textSub
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                PvaButton {
                    id: cancel
                    objectName: "qrCancel"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 40
                    label: "取消"
                    tint: Pva.textSub
                    onTapped: sheet.close()
                }
                PvaButton {
                    objectName: "qrAction"
                    visible: !sheet.controller || sheet.controller.phase !== "candidate"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 40
                    readonly property bool renew: sheet.controller && sheet.controller.renewable
                    label: renew ? "要新码" : "保存到相册"
                    filled: renew || (sheet.controller && sheet.controller.hasQr)
                    tint: filled ? Pva.primary : Pva.textDim
                    onTapped: renew ? sheet.controller.requestQr(address.text.trim()) : sheet.controller.saveImage()
                }
            }
        }
    }
}
