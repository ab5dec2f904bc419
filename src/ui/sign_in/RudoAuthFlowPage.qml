import QtQuick
import Pavlune.Design
import Pavlune.SignIn

// The sign-in flow: the screen of the controller's current step; a screen starts afresh each time it
// is shown.
Item {
    id: page
    property var controller
    property int typingInterval: 60

    Loader {
        objectName: "authScreen"
        anchors.fill: parent
        focus: true
        sourceComponent: [landing, emailEntry, passwordEntry, forgotPassword, verification, reset][page.controller.screen]
    }
    // A Loader cannot make a bound component on Qt 6.4 ("outside its creation context").
    // qmllint disable unqualified
    Component { id: landing; RudoLoginLanding { controller: page.controller; typingInterval: page.typingInterval } }
    Component { id: emailEntry; RudoEmailEntry { controller: page.controller } }
    Component { id: passwordEntry; RudoPasswordEntry { controller: page.controller } }
    Component { id: forgotPassword; RudoForgotPassword { controller: page.controller } }
    Component { id: verification; RudoVerificationCode { controller: page.controller } }
    Component { id: reset; RudoResetPassword { controller: page.controller } }
    // qmllint enable unqualified
}
