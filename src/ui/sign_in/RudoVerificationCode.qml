import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.SignIn

// "本机离线验证码": the delivered notice with its code, the code field, a new code, or the password.
AuthScreenFrame {
    id: screen
    title: "本机离线验证码"
    Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "本应用没有邮件服务端，验证码只保存在这台设备，不会发送给任何第三方。" + screen.controller.email
        font.pixelSize: 13
        color: RudoTheme.colors.mutedForeground
    }
    Rectangle {
        objectName: "deliveryBox"
        visible: screen.controller.localDelivery.length > 0
        Layout.fillWidth: true
        implicitHeight: notice.implicitHeight + 20
        radius: 8
        color: ThemeColors.transparent
        border.width: 1
        border.color: RudoTheme.colors.border
        TextEdit {
            id: notice
            textFormat: TextEdit.PlainText
            objectName: "deliveryText"
            x: 10
            y: 10
            width: parent.width - 20
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: screen.controller.localDelivery
            font.pixelSize: 13
            color: RudoTheme.colors.foreground
        }
    }
    AuthTextField {
        id: code
        objectName: "codeField"
        Layout.fillWidth: true
        hint: "Code"
        digitsOnly: true
        errorText: screen.controller.errorMessage
        autofocus: true
        onSubmitted: screen.controller.submitCode(code.text)
    }
    AuthButton {
        objectName: "primaryButton"
        Layout.fillWidth: true
        label: "继续"
        busy: screen.controller.isLoading
        onTapped: screen.controller.submitCode(code.text)
    }
    Tappable {
        objectName: "resendCode"
        Layout.alignment: Qt.AlignHCenter
        tappable: !screen.controller.isLoading
        enabled: !screen.controller.isLoading
        text: "重新获取本机验证码"
        padding: 6
        onTapped: screen.controller.resend()
        background: Item {}
        contentItem: Text {
            textFormat: Text.PlainText
            text: "重新获取本机验证码"
            font.pixelSize: 14
            color: screen.controller.isLoading ? RudoTheme.colors.mutedForeground : RudoTheme.colors.foreground
        }
    }
    RowLayout {
        Layout.fillWidth: true
        DudDivider { Layout.fillWidth: true }
        Text { textFormat: Text.PlainText; text: "OR"; font.pixelSize: 13; color: RudoTheme.colors.mutedForeground }
        DudDivider { Layout.fillWidth: true }
    }
    AuthButton {
        objectName: "withPassword"
        Layout.fillWidth: true
        primary: false
        label: "Continue with password"
        onTapped: screen.controller.goTo(AuthController.PasswordEntry)
    }
}
