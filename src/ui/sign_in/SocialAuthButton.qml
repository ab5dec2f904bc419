import QtQuick
import QtQuick.Shapes
import Pavlune.Design
import Pavlune.SignIn

// The sign-in button of an outside platform with its mark; always enabled.
Tappable {
    id: button
    property int type: 0  // AuthController.Apple, Google, Microsoft or Phone
    readonly property bool filled: type === AuthController.Apple
    readonly property color textColor: filled ? RudoTheme.colors.background : RudoTheme.colors.foreground
    text: ["Continue with Apple", "Continue with Google", "Continue with Microsoft", "Continue with phone"][type]
    implicitHeight: 48
    radius: 24
    background: Rectangle {
        radius: 24
        color: button.filled ? RudoTheme.colors.foreground : ThemeColors.transparent
        border.width: button.filled ? 0 : 1
        border.color: RudoTheme.colors.border
    }
    contentItem: Row {
        spacing: 10
        anchors.centerIn: parent
        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            // Four squares with a gap of 8 % of the width between them.
            Repeater {
                model: button.type === AuthController.Microsoft ? [ThemeColors.brandMicrosoftRed, ThemeColors.brandMicrosoftGreen, ThemeColors.brandMicrosoftBlue, ThemeColors.brandMicrosoftYellow] : []
                Rectangle {
                    required property string modelData
                    required property int index
                    readonly property real gap: 20 * 0.08
                    width: (20 - gap) / 2
                    height: (20 - gap) / 2
                    x: index % 2 === 0 ? 0 : width + gap
                    y: index < 2 ? 0 : height + gap
                    color: modelData
                }
            }
            Shape {
                visible: button.type === AuthController.Google
                anchors.fill: parent
                ShapePath {
                    strokeWidth: 3.5
                    strokeColor: ThemeColors.brandGoogleBlue
                    fillColor: ThemeColors.transparent
                    PathAngleArc { centerX: 10; centerY: 10; radiusX: 8; radiusY: 8; startAngle: -20; sweepAngle: 60 }
                }
                ShapePath {
                    strokeWidth: 3.5
                    strokeColor: ThemeColors.brandGoogleGreen
                    fillColor: ThemeColors.transparent
                    PathAngleArc { centerX: 10; centerY: 10; radiusX: 8; radiusY: 8; startAngle: 40; sweepAngle: 90 }
                }
                ShapePath {
                    strokeWidth: 3.5
                    strokeColor: ThemeColors.brandGoogleYellow
                    fillColor: ThemeColors.transparent
                    PathAngleArc { centerX: 10; centerY: 10; radiusX: 8; radiusY: 8; startAngle: 130; sweepAngle: 70 }
                }
                ShapePath {
                    strokeWidth: 3.5
                    strokeColor: ThemeColors.brandGoogleRed
                    fillColor: ThemeColors.transparent
                    PathAngleArc { centerX: 10; centerY: 10; radiusX: 8; radiusY: 8; startAngle: 200; sweepAngle: 120 }
                }
            }
            PvaIcon {
                visible: button.type === AuthController.Phone || button.type === AuthController.Apple
                anchors.centerIn: parent
                name: button.type === AuthController.Phone ? "phone" : "phone_iphone"
                size: 20
                color: button.textColor
            }
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font.pixelSize: 14
            color: button.textColor
        }
    }
}
