import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.Chat

// A fenced or indented code block: a header with the language and the copy control, the code
// unwrapped in a sideways-scrolling body.
Rectangle {
    id: block
    property string code
    property string language
    property color textColor

    implicitHeight: header.height + body.height
    radius: 8
    color: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.08)

    Rectangle {
        id: header
        width: parent.width
        height: 32
        radius: 8
        color: Qt.rgba(block.textColor.r, block.textColor.g, block.textColor.b, 0.05)
        // Only the top corners are round.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 8
            color: parent.color
        }
        Text {
            textFormat: Text.PlainText
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: copy.left
            anchors.verticalCenter: parent.verticalCenter
            text: block.language
            color: block.textColor
            opacity: 0.7
            font.family: "monospace"
            font.pixelSize: 11
            elide: Text.ElideRight
        }
        Tappable {
            id: copy
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: Math.max(44, row.implicitWidth + 12)
            implicitHeight: 28
            radius: 4
            text: "复制代码"
            background: Item {}
            // Made with the button, not deferred: the button's width reads the row's.
            contentItem: label
            Item {
                id: label
                Row {
                    id: row
                    anchors.centerIn: parent
                    spacing: 4
                    opacity: 0.7
                    PvaIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "content_copy"
                        size: 13
                        color: block.textColor
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: "复制"
                        color: block.textColor
                        font.pixelSize: 11
                    }
                }
            }
            onTapped: {
                if (Clipboard.copy(block.code))
                    SnackBus.say("已复制到剪贴板", false, 1000)
            }
        }
    }
    Flickable {
        id: body
        objectName: "codeBody"
        readonly property bool scrolls: contentWidth > width + 0.5
        y: header.height
        width: parent.width
        // A long line scrolls sideways; the scroll bar then shows below the code, not over it.
        height: codeText.implicitHeight + 24 + (scrolls ? bar.height : 0)
        contentWidth: codeText.implicitWidth + 24
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar {
            id: bar
            objectName: "codeScrollBar"
            policy: body.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        TextEdit {
            id: codeText
            x: 12
            y: 12
            text: block.code
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            color: block.textColor
            font.family: "monospace"
            font.pixelSize: 13
        }
    }
}
