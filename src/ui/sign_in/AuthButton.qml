import QtQuick
import Pavlune.Design
import Pavlune.SignIn

// A 48 px pill button of the sign-in screens: filled (primary) or outlined. A primary button that
// is `busy` is disabled and shows a ring in place of its label.
Tappable {
    id: button
    property string label
    property bool primary: true
    property bool busy: false
    text: label
    tappable: enabled && !busy
    implicitHeight: 48
    radius: 24
    background: Rectangle {
        radius: 24
        color: button.primary ? (button.busy ? RudoTheme.colors.background : RudoTheme.colors.foreground) : ThemeColors.transparent
        border.width: button.primary ? 0 : 1
        border.color: RudoTheme.colors.border
    }
    contentItem: Item {
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: !button.busy
            text: button.label
            font.pixelSize: 14
            color: button.primary ? RudoTheme.colors.background : RudoTheme.colors.foreground
        }
        Rectangle {
            anchors.centerIn: parent
            visible: button.busy
            width: 20
            height: 20
            radius: 10
            color: ThemeColors.transparent
            border.width: 2
            border.color: RudoTheme.colors.mutedForeground
            RotationAnimator on rotation {
                running: button.busy
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
            Rectangle {
                width: 6
                height: 6
                radius: 3
                color: RudoTheme.colors.foreground
            }
        }
    }
}
