import QtQuick
import Pavlune
import PavluneUi

// An action under a bubble: an icon and its label, at least 32 high.
Tappable {
    id: action
    property string iconName
    property string label
    property color tint: RudoTheme.colors.mutedForeground
    text: label
    radius: 4
    implicitHeight: Math.max(32, row.implicitHeight)
    leftPadding: 4
    rightPadding: 4
    background: Item {}
    contentItem: Item {
        implicitWidth: row.implicitWidth
        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            PvaIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: action.iconName
                size: 13
                color: action.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: action.label
                color: action.tint
                font.pixelSize: 13
            }
        }
    }
}
