import QtQuick
import Pavlune.Design
import Pavlune.SignIn

// "RuDO" pulsing on the page colour; 1.2 s after it is first shown it completes, once.
Rectangle {
    id: splash
    property int completeDelay: 1200
    signal complete()
    color: RudoTheme.colors.background

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: "RuDO"
        font.pixelSize: 24
        font.bold: true
        font.letterSpacing: 2
        color: RudoTheme.colors.foreground
        SequentialAnimation on scale {
            loops: Animation.Infinite
            NumberAnimation { from: 0.92; to: 1.0; duration: 1800; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 1.0; to: 0.92; duration: 1800; easing.type: Easing.InOutQuad }
        }
    }
    Timer {
        interval: splash.completeDelay
        running: true
        onTriggered: splash.complete()
    }
}
