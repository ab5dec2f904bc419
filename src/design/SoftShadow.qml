import QtQuick
import Pavlune.Design

// A soft drop shadow behind a rounded box of the same size: a few widening translucent rings stand
// in for the blur.
Item {
    property real radius: 0
    property color color: ThemeColors.shadowTint
    property real dy: 4
    property real blur: 14

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real grow: (index + 1) * blur / 6
            x: -grow
            y: dy - grow
            width: parent.width + 2 * grow
            height: parent.height + 2 * grow
            radius: parent.radius + grow
            color: parent.color
            opacity: 0.5 / (index + 1)
        }
    }
}
