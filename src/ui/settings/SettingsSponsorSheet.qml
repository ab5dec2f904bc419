import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// The sponsor sheet's content: the payment link as a QR code and a button that opens the link.
// Without a configured link it says so instead of showing a code, and offers no button.
ColumnLayout {
    id: content
    property string link
    signal openLink()
    signal closeSheet()

    spacing: 14
    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        Item { implicitWidth: 40 }
        PvaText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "赞助 PVA"
            textStyle: Pva.h2
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        DudIconButton {
            objectName: "sponsorClose"
            iconName: "close"
            tooltip: PvaT.t("common.close", "关闭")
            onTapped: content.closeSheet()
        }
    }
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 220
        implicitHeight: 220
        color: ThemeColors.codeGround
        radius: 8
        PvaQrCode {
            objectName: "sponsorCode"
            anchors.fill: parent
            visible: content.link.length > 0
            text: content.link
            Accessible.role: Accessible.Graphic
            Accessible.name: "赞助二维码"
        }
        PvaText {
            objectName: "sponsorMissing"
            anchors.centerIn: parent
            visible: content.link.length === 0
            text: "未配置赞助链接"
            color: Pva.textSub
        }
    }
    PvaText {
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        horizontalAlignment: Text.AlignHCenter
        visible: content.link.length > 0
        text: "微信「扫一扫」识别上方二维码即可赞助；或点击下方按钮尝试直接拉起微信。"
        textStyle: Pva.sub
    }
    PvaButton {
        objectName: "sponsorOpen"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        visible: content.link.length > 0
        filled: true
        iconName: "chat"
        label: "打开微信识别"
        onTapped: content.openLink()
    }
}
