import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.SignIn

// "Reset password": a code for the address is made on this device.
AuthScreenFrame {
    id: screen
    back: true
    title: "Reset password"
    Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "继续后为 " + screen.controller.email + " 生成本机离线验证码，用于重置保存在这台设备上的口令（本应用不发送邮件）"
        font.pixelSize: 13
        color: RudoTheme.colors.mutedForeground
    }
    AuthButton {
        objectName: "primaryButton"
        Layout.fillWidth: true
        label: "继续"
        busy: screen.controller.isLoading
        onTapped: screen.controller.requestReset()
    }
    Text {
        textFormat: Text.PlainText
        objectName: "errorLine"
        visible: screen.controller.errorMessage.length > 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: screen.controller.errorMessage
        font.pixelSize: 13
        color: RudoTheme.colors.error
    }
}
