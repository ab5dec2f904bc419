import QtQuick
import Pavlune.Design
import Pavlune.Chat

// One message of the list, by role: a bubble for user and assistant messages, a centred note for
// system messages, a panel for tool messages.
Item {
    id: bubble
    property string role
    property string content
    property string status
    property var thinkingContent
    property var toolCalls
    property var citations
    // The list that scrolls the bubble: a long reply makes only the blocks in and near its view.
    property Flickable viewport: null
    signal retryRequested()

    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool isUser: role === "user"
    readonly property bool isStreaming: status === "streaming"
    readonly property bool isError: status === "error"
    readonly property color textColor: isUser ? RudoTheme.colors.userBubbleText : ThemeColors.assistantText

    function copy() {
        if (Clipboard.copy(content))
            SnackBus.say("已复制", false, 2000)
    }

    width: parent ? parent.width : 0
    implicitHeight: loader.item ? (loader.item as Item).implicitHeight : 0

    Loader {
        id: loader
        width: parent.width
        sourceComponent: bubble.role === "system" ? systemLayout : bubble.role === "tool" ? toolLayout : chatLayout
    }

    // A Loader cannot make a bound component on Qt 6.4 ("outside its creation context"), so the
    // layouts it switches between read the bubble's names unbound.
    // qmllint disable unqualified
    Component {
        id: chatLayout
        Item {
            readonly property real maxWidth: Math.min(bubble.windowWidth * 0.82, bubble.width - 36)
            implicitHeight: column.implicitHeight + 8
            Accessible.role: Accessible.Grouping
            Accessible.ignored: !visible
            Accessible.name: ChatRules.spokenText(bubble.content, bubble.isError, !bubble.isUser)
            Accessible.description: bubble.isError ? ChatRules.spokenText(bubble.content, false, !bubble.isUser) : ""

            Column {
                id: column
                x: bubble.isUser ? bubble.width - 12 - width : 12
                width: parent.maxWidth
                spacing: 6

                ThinkingBlock {
                    objectName: "thinkingBlock"
                    visible: (bubble.thinkingContent || "").length > 0
                    anchors.right: bubble.isUser ? parent.right : undefined
                    width: parent.width
                    thinking: bubble.thinkingContent || ""
                }
                Flow {
                    visible: !bubble.isUser && (bubble.toolCalls || []).length > 0
                    width: parent.width
                    spacing: 4
                    Repeater {
                        model: bubble.isUser ? [] : (bubble.toolCalls || [])
                        ToolChip {
                            required property var modelData
                            name: modelData.name || ""
                            complete: modelData.isComplete === true
                        }
                    }
                }
                Row {
                    objectName: "errorNotice"
                    visible: bubble.isError
                    spacing: 4
                    PvaIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "error"
                        size: 14
                        color: DudPalette.danger
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: "消息发送失败"
                        color: RudoTheme.colors.foreground
                        font.pixelSize: 13
                    }
                }
                // The bubble proper: filled for the user, the bare text for the assistant.
                Rectangle {
                    id: fill
                    readonly property real inner: bubble.isUser
                        ? Math.min(column.width - 28, Math.max(measure.implicitWidth + 2, 16)) : column.width
                    anchors.right: bubble.isUser ? parent.right : undefined
                    width: inner + (bubble.isUser ? 28 : 0)
                    height: body.implicitHeight + (bubble.isUser ? 20 : 0)
                    radius: 20 * ShellLook.radiusScale
                    color: bubble.isUser ? RudoTheme.colors.userBubble : RudoTheme.colors.assistantBubble

                    // The widest line of a user message sizes its bubble.
                    Text {
                        id: measure
                        visible: false
                        text: bubble.isUser ? bubble.content : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                    }
                    Column {
                        id: body
                        x: bubble.isUser ? 14 : 0
                        y: bubble.isUser ? 10 : 0
                        width: fill.inner
                        spacing: 8
                        // A finished reply's Markdown is parsed off the event loop; until its
                        // blocks are there, the plain text it streamed stays on screen.
                        Loader {
                            id: markdown
                            readonly property bool complete: item !== null && (item as MarkdownView).complete
                            width: parent.width
                            active: !bubble.isStreaming
                            visible: complete
                            sourceComponent: markdownContent
                        }
                        Loader {
                            id: streamed
                            width: parent.width
                            active: !markdown.complete
                            visible: active
                            sourceComponent: streamingContent
                        }
                        Repeater {
                            model: bubble.citations || []
                            CitationCard {
                                required property var modelData
                                width: body.width
                                title: modelData.title || ""
                                snippet: modelData.snippet
                            }
                        }
                    }
                    TapHandler {
                        onLongPressed: bubble.copy()
                    }
                }
                Row {
                    visible: !bubble.isStreaming && bubble.content.trim().length > 0
                    anchors.right: bubble.isUser ? parent.right : undefined
                    spacing: 4
                    BubbleAction {
                        objectName: "copyAction"
                        iconName: "content_copy"
                        label: "复制"
                        onTapped: bubble.copy()
                    }
                    BubbleAction {
                        objectName: "retryAction"
                        visible: bubble.isError
                        iconName: "refresh"
                        label: "重试"
                        tint: DudPalette.danger
                        onTapped: bubble.retryRequested()
                    }
                }
            }
            Component {
                id: streamingContent
                StreamingTextView {
                    caret: bubble.isStreaming
                    text: bubble.content
                    textColor: bubble.textColor
                    maxWidth: fill.inner
                    viewport: bubble.viewport
                }
            }
            Component {
                id: markdownContent
                MarkdownView {
                    objectName: "markdownView"
                    markdown: bubble.content
                    viewport: bubble.viewport
                    expectedHeight: streamed.item ? (streamed.item as Item).implicitHeight : 0
                    textColor: bubble.textColor
                    maxWidth: fill.inner
                }
            }
        }
    }

    Component {
        id: systemLayout
        Item {
            implicitHeight: note.height + 8
            Rectangle {
                id: note
                anchors.horizontalCenter: parent.horizontalCenter
                y: 4
                width: Math.min(bubble.windowWidth * 0.65, bubble.width - 32, noteText.implicitWidth + 24)
                height: noteText.implicitHeight + 12
                radius: 8
                color: Qt.rgba(RudoTheme.colors.background.r, RudoTheme.colors.background.g, RudoTheme.colors.background.b, 0.4)
                border.width: 1
                border.color: Qt.rgba(RudoTheme.colors.border.r, RudoTheme.colors.border.g, RudoTheme.colors.border.b, 0.3)
                Text {
                    id: noteText
                    anchors.centerIn: parent
                    width: parent.width - 24
                    text: bubble.content
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: RudoTheme.colors.mutedForeground
                    font.pixelSize: 13
                }
            }
        }
    }

    Component {
        id: toolLayout
        Item {
            implicitHeight: panel.height + 8
            Rectangle {
                id: panel
                x: 12
                width: Math.min(bubble.windowWidth * 0.78, bubble.width - 36, toolText.implicitWidth + 46)
                height: Math.max(toolText.implicitHeight, 14) + 16
                radius: 8
                color: Qt.rgba(RudoTheme.colors.background.r, RudoTheme.colors.background.g, RudoTheme.colors.background.b, 0.35)
                border.width: 1
                border.color: Qt.rgba(RudoTheme.colors.border.r, RudoTheme.colors.border.g, RudoTheme.colors.border.b, 0.4)
                PvaIcon {
                    id: toolIcon
                    x: 8
                    y: 8
                    name: "build"
                    size: 14
                    color: RudoTheme.colors.mutedForeground
                }
                Text {
                    id: toolText
                    anchors.left: toolIcon.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    y: 8
                    text: bubble.content
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: RudoTheme.colors.mutedForeground
                    font.pixelSize: 13
                }
            }
        }
    }
    // qmllint enable unqualified
}
