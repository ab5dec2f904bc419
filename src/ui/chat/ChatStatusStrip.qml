pragma ComponentBehavior: Bound
import QtQuick
import Pavlune.Design
import Pavlune.Chat

// The process of a turn in short lines: the running search, its sources, the finished reasoning.
// With sources or reasoning points it unfolds to show them.
Item {
    id: strip
    property var statuses: []
    property bool expanded: false
    readonly property var stripContent: ChatRules.stripOf(statuses || [])
    readonly property bool shown: stripContent.lines.length > 0

    visible: shown
    implicitHeight: shown ? box.height + 6 : 0

    Tappable {
        id: box
        width: parent.width
        height: column.implicitHeight + 16
        tappable: strip.stripContent.expandable
        radius: 10
        text: strip.stripContent.lines.map(line => line.text).join("；")
        Accessible.checkable: tappable
        Accessible.checked: strip.expanded
        onTapped: strip.expanded = !strip.expanded
        background: Rectangle {
            radius: 10
            color: Pva.card
            border.width: 0.8
            border.color: Pva.divider
        }
        contentItem: Item {}
        Column {
            id: column
            x: 10
            y: 8
            width: box.width - 20 - (toggle.visible ? toggle.width + 4 : 0)
            Repeater {
                model: strip.stripContent.lines
                Row {
                    id: stripLine
                    required property var modelData
                    objectName: "stripLine"
                    width: column.width
                    spacing: 6
                    PvaIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: stripLine.modelData.icon
                        size: 13
                        color: Pva.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 19
                        text: stripLine.modelData.text
                        textFormat: Text.PlainText
                        color: Pva.textSub
                        font.pixelSize: 11
                        lineHeight: 1.4
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
            Item {
                width: 1
                height: detail.visible ? 4 : 0
            }
            Column {
                id: detail
                visible: strip.stripContent.expandable && strip.expanded
                width: column.width
                Repeater {
                    model: detail.visible ? strip.stripContent.details : []
                    Text {
                        required property string modelData
                        width: detail.width
                        text: modelData
                        textFormat: Text.PlainText
                        color: Pva.textSub
                        font.pixelSize: 11
                        lineHeight: 1.4
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                Text {
                    visible: strip.stripContent.points.length > 0
                    width: detail.width
                    text: strip.stripContent.points
                    textFormat: Text.PlainText
                    color: Pva.textSub
                    font.pixelSize: 11
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    maximumLineCount: 6
                    elide: Text.ElideRight
                }
            }
        }
        PvaIcon {
            id: toggle
            visible: strip.stripContent.expandable
            anchors.right: parent.right
            anchors.rightMargin: 8
            y: 8
            name: strip.expanded ? "expand_less" : "expand_more"
            size: 16
            color: Pva.textSub
        }
    }
}
