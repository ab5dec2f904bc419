import QtQuick
import Pavlune.Design
import Pavlune.SignIn

// Types each phrase a character at a time behind a blinking dot, pauses, fades out and moves on to
// the next, from the first again after the last. The three durations can be set (tests shorten them).
Row {
    id: tagline
    property var phrases: []
    property int typingInterval: 60
    property int pauseDuration: 2000
    property int fadeDuration: 400
    property int index: 0
    property string shown: ""
    property int count: 0

    spacing: 2
    opacity: 1
    Behavior on opacity {
        NumberAnimation { duration: tagline.fadeDuration; easing.type: Easing.Linear }
    }

    function startTyping() {
        count = 0
        typing.restart()
    }
    Component.onCompleted: startTyping()

    Timer {
        id: typing
        interval: tagline.typingInterval
        repeat: true
        onTriggered: {
            const phrase = tagline.phrases.length > 0 ? tagline.phrases[tagline.index] : ""
            if (tagline.count < phrase.length) {
                tagline.shown = phrase.substring(0, tagline.count + 1)
                tagline.count += 1
            } else {
                stop()
                pause.restart()
            }
        }
    }
    Timer {
        id: pause
        interval: tagline.pauseDuration
        onTriggered: {
            tagline.opacity = 0
            fade.restart()
        }
    }
    Timer {
        id: fade
        interval: tagline.fadeDuration
        onTriggered: {
            tagline.index = (tagline.index + 1) % Math.max(1, tagline.phrases.length)
            tagline.shown = ""
            tagline.opacity = 1
            tagline.startTyping()
        }
    }

    Text {
        textFormat: Text.PlainText
        objectName: "taglineText"
        text: tagline.shown
        font.pixelSize: 20
        font.bold: true
        color: RudoTheme.colors.foreground
    }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 10
        height: 10
        radius: 5
        color: RudoTheme.colors.foreground
        SequentialAnimation on opacity {
            loops: Animation.Infinite
            NumberAnimation { from: 0; to: 1; duration: 600 }
            NumberAnimation { from: 1; to: 0; duration: 600 }
        }
    }
}
