import QtQuick
import Pavlune.Design
import Pavlune.Chat

// The reasoning of a message in a panel that folds; it starts unfolded.
Tappable {
    id: block
    property string thinking
    property bool expanded: true
    radius: 8
    padding: 10
    text: expanded ? "思考过程，已展开，点击收起" : "思考过程，已收起，点击展开"
    Accessible.checkable: true
    Accessible.checked: expanded
    onTapped: expanded = !expanded

    background: Rectangle {
        radius: 8
        color: RudoTheme.colors.background
        border.width: 1
        border.color: RudoTheme.colors.border
    }
    // Made with the control, not deferred: the header's spacer reads the widths of its neighbours.
    contentItem: content
    Column {
        id: content
        spacing: 0
        Row {
            width: parent.width
            spacing: 6
            PvaIcon {
                id: brain
                anchors.verticalCenter: parent.verticalCenter
                name: "psychology"
                size: 14
                color: RudoTheme.colors.mutedForeground
            }
            Text {
                id: title
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: "思考过程"
                color: RudoTheme.colors.mutedForeground
                font.pixelSize: 12
            }
            Item {
                width: parent.width - brain.width - title.implicitWidth - state.implicitWidth - chevron.width - 4 * parent.spacing
                height: 1
            }
            Text {
                id: state
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: block.expanded ? "收起" : "展开"
                color: RudoTheme.colors.mutedForeground
                font.pixelSize: 12
            }
            PvaIcon {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                name: "expand_more"
                size: 16
                color: RudoTheme.colors.mutedForeground
                rotation: block.expanded ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
        }
        Item {
            width: parent.width
            height: block.expanded ? body.implicitHeight + 4 : 0
            clip: true
            Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Text {
                id: body
                objectName: "thinkingText"
                y: 4
                width: parent.width
                text: block.thinking
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: RudoTheme.colors.foreground
                font.pixelSize: 13
            }
        }
    }
}
