import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.SignIn

// The bordered one-line input of the sign-in screens: an optional label inside the box, a hint, an
// error line under it (the border turns red), an optional trailing button.
Column {
    id: root
    property string label
    property string hint
    property string errorText
    property bool obscureText: false
    property bool readOnly: false
    property bool digitsOnly: false
    property bool autofocus: false
    property Component suffix: null
    property alias text: input.text
    property alias input: input
    signal submitted(string text)

    spacing: 4
    Rectangle {
        width: root.width
        height: root.label.length > 0 ? 56 : 48
        radius: 8
        color: ThemeColors.transparent
        border.width: 1
        border.color: root.errorText.length > 0 ? RudoTheme.colors.error : RudoTheme.colors.border
        Column {
            anchors.left: parent.left
            anchors.right: suffixLoader.left
            anchors.leftMargin: 12
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            Text {
                textFormat: Text.PlainText
                visible: root.label.length > 0
                text: root.label
                font.pixelSize: 13
                color: RudoTheme.colors.mutedForeground
            }
            TextField {
                id: input
                objectName: "authInput"
                width: parent.width
                padding: 0
                background: null
                font.pixelSize: 14
                color: RudoTheme.colors.foreground
                placeholderText: root.hint
                placeholderTextColor: RudoTheme.colors.mutedForeground
                echoMode: root.obscureText ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                readOnly: root.readOnly
                focus: root.autofocus
                validator: root.digitsOnly ? digits : null
                inputMethodHints: root.digitsOnly ? Qt.ImhDigitsOnly : Qt.ImhNone
                Accessible.name: root.label.length > 0 ? root.label : root.hint
                onAccepted: root.submitted(text)
                Component.onCompleted: if (root.autofocus) forceActiveFocus()
            }
        }
        Loader {
            id: suffixLoader
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: item ? (item as Item).width : 0
            sourceComponent: root.suffix
        }
    }
    Text {
        textFormat: Text.PlainText
        objectName: "errorLine"
        visible: root.errorText.length > 0
        width: root.width
        text: root.errorText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: RudoTheme.colors.error
    }
    RegularExpressionValidator {
        id: digits
        regularExpression: /[0-9]*/
    }
}
