import QtQuick

// The caret after streaming text: a 2 × 16 bar fading in and out, 600 ms each way. A hidden caret
// does not animate, so it asks for no frames.
Rectangle {
    id: caret
    width: 2
    height: 16
    radius: 1
    SequentialAnimation on opacity {
        loops: Animation.Infinite
        running: caret.visible
        NumberAnimation { from: 0; to: 1; duration: 600; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0; duration: 600; easing.type: Easing.InOutQuad }
    }
}
