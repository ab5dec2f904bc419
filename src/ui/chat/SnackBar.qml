import QtQuick
import Pavlune.Design
import Pavlune.Chat

// A short notice at the bottom of the screen: red for failures.
Rectangle {
    id: bar
    property alias text: label.text
    property bool error: false

    function show(message, isError, duration) {
        label.text = message
        error = isError
        timer.interval = duration
        timer.restart()
        visible = true
    }

    visible: false
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(label.implicitWidth + 32, parent.width - 32)
    height: label.implicitHeight + 20
    radius: 8
    color: error ? DudPalette.danger : ThemeColors.notice
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text
    Accessible.ignored: !visible

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        width: bar.width - 32
        color: ThemeColors.onSolid
        font.pixelSize: 14
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    Timer {
        id: timer
        onTriggered: bar.visible = false
    }
}
