import QtQuick
import Pavlune.Design
import Pavlune.Chat

// One tool call of a reply: done (check) or running (hourglass), with the tool's name.
Rectangle {
    id: chip
    property string name
    property bool complete
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 6
    radius: 4
    color: Qt.rgba(RudoTheme.colors.background.r, RudoTheme.colors.background.g, RudoTheme.colors.background.b, 0.3)
    border.width: 1
    border.color: Qt.rgba(RudoTheme.colors.border.r, RudoTheme.colors.border.g, RudoTheme.colors.border.b, 0.5)
    // The icon's glyph centred on the name's glyphs, not on its line box.
    PvaIconText {
        id: label
        x: 6
        y: 3
        spacing: 4
        iconName: chip.complete ? "check_circle" : "hourglass_empty"
        iconSize: 12
        iconColor: chip.complete ? RudoTheme.colors.foreground : RudoTheme.colors.mutedForeground
        text: chip.name
        color: RudoTheme.typography.monoColor
        font.pixelSize: RudoTheme.typography.mono
    }
}
