import QtQuick
import Pavlune
import PavluneUi

// One tool call of a reply: done (check) or running (hourglass), with the tool's name.
Rectangle {
    id: chip
    property string name
    property bool complete
    implicitWidth: row.implicitWidth + 12
    implicitHeight: row.implicitHeight + 6
    radius: 4
    color: Qt.rgba(RudoTheme.colors.background.r, RudoTheme.colors.background.g, RudoTheme.colors.background.b, 0.3)
    border.width: 1
    border.color: Qt.rgba(RudoTheme.colors.border.r, RudoTheme.colors.border.g, RudoTheme.colors.border.b, 0.5)
    Row {
        id: row
        x: 6
        y: 3
        spacing: 4
        PvaIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.complete ? "check_circle" : "hourglass_empty"
            size: 12
            color: chip.complete ? RudoTheme.colors.foreground : RudoTheme.colors.mutedForeground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.name
            color: RudoTheme.typography.monoColor
            font.pixelSize: RudoTheme.typography.mono
        }
    }
}
