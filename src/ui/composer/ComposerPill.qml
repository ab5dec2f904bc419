import QtQuick
import Pavlune.Design
import Pavlune.Composer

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
        color: pill.on ? DudPalette.accentSoft : ThemeColors.transparent
        border.width: 1
        border.color: pill.on ? DudPalette.accent : DudPalette.borderSubtle
    }
    // On a narrow card the pill gives up width down to its icon, its label cut at the end.
    readonly property real naturalWidth: content.implicitWidth + leftPadding + rightPadding
    readonly property real narrowestWidth: content.iconSize + leftPadding + rightPadding
    // Made with its owner, not deferred: names inside it are read from outside it.
    contentItem: panel
    readonly property PvaIconText panel: PvaIconText {
        id: content
        iconName: pill.iconName
        iconSize: 15
        iconColor: pill.on ? DudPalette.accent : DudPalette.textSecondary
        spacing: 4
        text: pill.label
        font.pixelSize: 13
        color: pill.on ? DudPalette.accent : DudPalette.textSecondary
    }
}
