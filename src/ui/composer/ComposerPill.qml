import QtQuick
import Pavlune
import PavluneUi

// A per-message switch of the composer; on, it takes the accent colour and is announced as checked.
Tappable {
    id: pill
    property string label
    property string iconName
    property bool on: false
    text: label
    radius: 14
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    Accessible.checkable: true
    Accessible.checked: on
    background: Rectangle {
        radius: pill.radius
        color: pill.on ? DudPalette.accentSoft : "transparent"
        border.width: 1
        border.color: pill.on ? DudPalette.accent : DudPalette.borderSubtle
    }
    contentItem: Row {
        spacing: 4
        PvaIcon {
            name: pill.iconName
            size: 15
            color: pill.on ? DudPalette.accent : DudPalette.textSecondary
        }
        Text {
            text: pill.label
            font.pixelSize: 13
            color: pill.on ? DudPalette.accent : DudPalette.textSecondary
        }
    }
}
