import QtQuick
import Pavlune.Design
import Pavlune.Chat

// An action under a bubble: an icon and its label, at least 32 high.
Tappable {
    id: action
    property string iconName
    property string label
    property color tint: RudoTheme.colors.mutedForeground
    text: label
    radius: 4
    implicitHeight: Math.max(32, iconText.implicitHeight)
    leftPadding: 4
    rightPadding: 4
    background: Item {}
    // Made with the control, not deferred: the control's height reads the label's.
    contentItem: content
    // The icon's glyph centred on the label's glyphs, not on its line box.
    Item {
        id: content
        implicitWidth: iconText.implicitWidth
        PvaIconText {
            id: iconText
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            iconName: action.iconName
            iconSize: 13
            iconColor: action.tint
            text: action.label
            color: action.tint
            font.pixelSize: 13
        }
    }
}
