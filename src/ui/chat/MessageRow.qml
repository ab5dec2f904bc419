import QtQuick
import Pavlune.Design
import Pavlune.Chat

// One row of the message list: the status strip where it belongs, the bubble, and under a finished
// reply the link that sends its question again.
Item {
    id: row
    required property int index
    required property var model
    property var liveStatuses: []
    property var messages
    signal retry(string answerId)
    signal regenerate(string userMessageId)

    readonly property bool streaming: model.status === "streaming"
    readonly property bool empty: streaming && model.content.length === 0
    readonly property bool finishedReply: model.role === "assistant" && !streaming
    readonly property string questionId: finishedReply && model.status === "complete"
        ? ChatRules.previousUserMessageIdIn(messages, index) : ""

    // A readable column, centred on wide windows.
    width: ListView.view ? ChatRules.readableWidth(ListView.view.width) : 0
    x: ListView.view ? (ListView.view.width - width) / 2 : 0
    implicitHeight: empty ? 0 : column.implicitHeight + 8

    Column {
        id: column
        visible: !row.empty
        y: 4
        width: parent.width
        ChatStatusStrip {
            x: 12
            width: parent.width - 36
            statuses: row.streaming ? row.liveStatuses : (row.finishedReply ? (row.model.processStatuses || []) : [])
        }
        MessageBubble {
            width: parent.width
            role: row.model.role
            content: row.model.content
            status: row.model.status
            thinkingContent: row.model.thinkingContent
            toolCalls: row.model.toolCalls
            citations: row.model.citations
            viewport: row.ListView.view
            onRetryRequested: row.retry(row.model.id)
        }
        Tappable {
            objectName: "regenerate"
            visible: row.questionId.length > 0
            x: 12
            radius: 4
            text: "重新生成"
            padding: 4
            background: Item {}
            contentItem: Row {
                spacing: 4
                PvaIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "refresh"
                    size: 16
                    color: RudoTheme.colors.mutedForeground
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: "重新生成"
                    color: RudoTheme.colors.mutedForeground
                    font.pixelSize: 13
                }
            }
            onTapped: row.regenerate(row.questionId)
        }
    }
}
