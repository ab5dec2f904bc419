import QtQuick
import Pavlune.Design

// A small round button of the view card: the icon at 18 in the primary colour, 7 around it.
Tappable {
    id: chip
    property string iconName
    property string label
    text: label
    radius: width / 2
    padding: 7
    PvaDeferredToolTip {
        shown: chip.hovered
        text: chip.label
    }
    background: Rectangle {
        radius: chip.width / 2
        color: Pva.card
    }
    contentItem: PvaIcon {
        name: chip.iconName
        size: 18
        color: Pva.primary
    }
}
