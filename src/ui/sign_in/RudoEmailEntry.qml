pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.SignIn

// "Log in or sign up": the e-mail field; "继续" or Enter goes on with an address holding "@".
AuthScreenFrame {
    id: screen
    title: controller.title
    AuthTextField {
        id: email
        objectName: "emailField"
        Layout.fillWidth: true
        hint: "Email"
        autofocus: true
        input.inputMethodHints: Qt.ImhEmailCharactersOnly
        onSubmitted: screen.controller.enterEmail(email.text)
    }
    AuthButton {
        objectName: "primaryButton"
        Layout.fillWidth: true
        label: "继续"
        onTapped: screen.controller.enterEmail(email.text)
    }
    RowLayout {
        visible: screen.controller.enabledSocialAuth.length > 0
        Layout.fillWidth: true
        DudDivider { Layout.fillWidth: true }
        Text { textFormat: Text.PlainText; text: "OR"; font.pixelSize: 13; color: RudoTheme.colors.mutedForeground }
        DudDivider { Layout.fillWidth: true }
    }
    Repeater {
        model: screen.controller.enabledSocialAuth
        SocialAuthButton {
            required property var modelData
            Layout.fillWidth: true
            type: modelData
            onTapped: screen.controller.socialSignIn(modelData)
        }
    }
}
