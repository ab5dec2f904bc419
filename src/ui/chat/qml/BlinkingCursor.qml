import QtQuick

// The caret after streaming text: a 2 × 16 bar fading in and out, 600 ms each way.
Rectangle {
    width: 2
    height: 16
    radius: 1
    SequentialAnimation on opacity {
        loops: Animation.Infinite
        running: true
        NumberAnimation { from: 0; to: 1; duration: 600; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0; duration: 600; easing.type: Easing.InOutQuad }
    }
}
