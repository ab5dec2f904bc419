import QtQuick
import Pavlune.Design
import Pavlune.Chat

// The top bar's mute toggle; the state is the button's own and nothing else reads it.
CircleButton {
    property bool muted: false
    iconName: muted ? "volume_off" : "volume_up"
    iconSize: 18
    label: muted ? "取消静音" : "静音"
    onTapped: muted = !muted
}
