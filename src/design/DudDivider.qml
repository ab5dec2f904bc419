import QtQuick
import Pavlune.Design

// A hairline, inset by `indent` at both sides.
Item {
    property real indent: 0
    property color color: DudPalette.divider
    width: parent ? parent.width : 0
    implicitHeight: 0.5
    Rectangle {
        x: parent.indent
        width: parent.width - 2 * parent.indent
        height: 0.5
        color: parent.color
    }
}
