pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.SignIn

// The first sign-in screen: the typing tagline, the outside sign-ins offered, "注册" and "Log in".
Rectangle {
    id: screen
    property var controller
    property int typingInterval: 60
    color: RudoTheme.colors.background

    TypingTagline {
        objectName: "tagline"
        anchors.horizontalCenter: parent.horizontalCenter
        y: screen.height * 0.6 / 2 - height / 2
        phrases: screen.controller.taglinePhrases
        typingInterval: screen.typingInterval
    }
    ColumnLayout {
        x: (screen.width - width) / 2
        y: screen.height * 0.6 + (screen.height * 0.4 - height) / 2
        width: Math.min(400, screen.width - 48)
        spacing: 12
        Repeater {
            model: screen.controller.enabledSocialAuth
            SocialAuthButton {
                required property var modelData
                Layout.fillWidth: true
                type: modelData
                onTapped: screen.controller.socialSignIn(modelData)
            }
        }
        AuthButton {
            objectName: "registerButton"
            Layout.fillWidth: true
            primary: false
            label: "注册"
            onTapped: screen.controller.goToEmailEntry(true)
        }
        Tappable {
            objectName: "logInButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Log in"
            padding: 8
            onTapped: screen.controller.goToEmailEntry(false)
            background: Item {}
            contentItem: Text {
                textFormat: Text.PlainText
                text: "Log in"
                font.pixelSize: 14
                color: RudoTheme.colors.foreground
            }
        }
    }
}
