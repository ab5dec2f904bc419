import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.SignIn

// The password of a sign-up or a log-in, under the chosen address.
AuthScreenFrame {
    id: screen
    property bool obscured: true
    back: true
    title: controller.isSignUp ? "Create a password" : "Enter your password"
    AuthTextField {
        Layout.fillWidth: true
        label: "Email"
        text: screen.controller.email
        readOnly: true
    }
    AuthTextField {
        id: password
        objectName: "passwordField"
        Layout.fillWidth: true
        hint: "Password"
        obscureText: screen.obscured
        errorText: screen.controller.errorMessage
        autofocus: true
        onSubmitted: screen.controller.submitPassword(password.text)
        // The field's Loader makes the button, and a Loader cannot make a bound component on Qt 6.4.
        // qmllint disable unqualified
        suffix: DudIconButton {
            objectName: "showPassword"
            size: 36
            iconSize: 20
            iconName: screen.obscured ? "visibility" : "visibility_off"
            color: RudoTheme.colors.mutedForeground
            tooltip: screen.obscured ? "显示口令" : "隐藏口令"
            onTapped: screen.obscured = !screen.obscured
        }
        // qmllint enable unqualified
    }
    AuthButton {
        objectName: "primaryButton"
        Layout.fillWidth: true
        label: "继续"
        busy: screen.controller.isLoading
        onTapped: screen.controller.submitPassword(password.text)
    }
    Tappable {
        objectName: "forgotPassword"
        visible: !screen.controller.isSignUp
        Layout.alignment: Qt.AlignHCenter
        text: "Forgot password?"
        padding: 6
        onTapped: screen.controller.goTo(AuthController.ForgotPassword)
        background: Item {}
        contentItem: Text { textFormat: Text.PlainText; text: "Forgot password?"; font.pixelSize: 14; color: RudoTheme.colors.foreground }
    }
}
