import QtQuick
import Pavlune.Design
import Pavlune.Chat

// A quick prompt of the empty state: a pill with an icon and the prompt text.
Tappable {
    id: chip
    property string iconName
    property string prompt
    text: "快捷指令：" + prompt
    radius: height / 2
    leftPadding: 14
    rightPadding: 14
    topPadding: 8
    bottomPadding: 8
    highlightColor: DudPalette.highlight
    splashColor: DudPalette.splash

    background: Rectangle {
        radius: chip.radius
        color: DudPalette.card
        border.width: 0.8
        border.color: DudPalette.border
    }
    contentItem: PvaIconText {
        iconName: chip.iconName
        iconSize: 14
        iconColor: DudPalette.textSecondary
        spacing: 6
        text: chip.prompt
        color: DudPalette.text
        font.pixelSize: 12
        lineHeight: 1.5
    }
}
