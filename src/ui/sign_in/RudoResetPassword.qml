import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.SignIn

// "Set new password": the new password twice; only a matching pair reaches the controller.
AuthScreenFrame {
    id: screen
    property bool newObscured: true
    property bool confirmObscured: true
    property string localError
    back: true
    title: "Set new password"
    function submit() {
        screen.localError = screen.controller.submitNewPassword(newPassword.text, confirmation.text)
    }
    AuthTextField {
        id: newPassword
        objectName: "newPasswordField"
        Layout.fillWidth: true
        hint: "New password"
        obscureText: screen.newObscured
        autofocus: true
        // The field's Loader makes the button, and a Loader cannot make a bound component on Qt 6.4.
        // qmllint disable unqualified
        suffix: DudIconButton {
            size: 36
            iconSize: 20
            iconName: screen.newObscured ? "visibility" : "visibility_off"
            color: RudoTheme.colors.mutedForeground
            tooltip: screen.newObscured ? "显示口令" : "隐藏口令"
            onTapped: screen.newObscured = !screen.newObscured
        }
        // qmllint enable unqualified
    }
    AuthTextField {
        id: confirmation
        objectName: "confirmField"
        Layout.fillWidth: true
        hint: "Confirm password"
        obscureText: screen.confirmObscured
        errorText: screen.localError.length > 0 ? screen.localError : screen.controller.errorMessage
        onSubmitted: screen.submit()
        // qmllint disable unqualified
        suffix: DudIconButton {
            size: 36
            iconSize: 20
            iconName: screen.confirmObscured ? "visibility" : "visibility_off"
            color: RudoTheme.colors.mutedForeground
            tooltip: screen.confirmObscured ? "显示口令" : "隐藏口令"
            onTapped: screen.confirmObscured = !screen.confirmObscured
        }
        // qmllint enable unqualified
    }
    AuthButton {
        objectName: "primaryButton"
        Layout.fillWidth: true
        label: "Reset password"
        busy: screen.controller.isLoading
        onTapped: screen.submit()
    }
}
