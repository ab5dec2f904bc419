import QtQuick
import Pavlune.Design

// A channel's round badge with its glyph (the bundle carries no brand images).
Rectangle {
    id: badge
    property string glyph
    property string channelId
    property real size: 36
    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    color: channelId === "wechat" ? Pva.iconGreenBg : channelId === "qq" ? Pva.iconBlueBg : Pva.iconCyanBg
    PvaIcon {
        anchors.centerIn: parent
        name: badge.glyph
        size: badge.size * 0.44
        color: badge.channelId === "wechat" ? Pva.iconGreen : badge.channelId === "qq" ? Pva.iconBlue : Pva.iconCyan
    }
}
