import QtQuick
import Pavlune.Design

// The line between tiles, starting under the tile's text.
Item {
    width: parent ? parent.width : 0
    implicitHeight: 1
    Rectangle {
        x: 64
        width: parent.width - 64
        height: 1
        color: Pva.divider
    }
}
