pragma ComponentBehavior: Bound
import QtQuick
import Pavlune.Design

// A soft drop shadow behind a rounded box of the same size: a few widening translucent rings stand
// in for the blur.
Item {
    id: shadow
    property real radius: 0
    property color color: ThemeColors.shadowTint
    property real dy: 4
    property real blur: 14

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real grow: (index + 1) * shadow.blur / 6
            x: -grow
            y: shadow.dy - grow
            width: shadow.width + 2 * grow
            height: shadow.height + 2 * grow
            radius: shadow.radius + grow
            color: shadow.color
            opacity: 0.5 / (index + 1)
        }
    }
}
