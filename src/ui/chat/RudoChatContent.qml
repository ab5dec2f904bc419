import QtQuick
import Pavlune.Design
import Pavlune.Chat

// The open conversation: the message list with the typing row while a reply has no text yet, the
// scroll-to-bottom button, and the composer's place below.
Item {
    id: content
    property var page
    readonly property var controller: page ? page.controller : null
    readonly property var messages: controller ? controller.messages : null
    readonly property bool waiting: controller !== null && controller.waitingForFirstToken
    property Component composer: null
    // The height the composer takes at the foot, its margin included.
    readonly property real composerSpace: composerPlace.height + composerPlace.anchors.bottomMargin
    // The running turn's search statuses, taken over when the controller says they changed.
    property var liveStatuses: []
    property bool showScrollDown: false
    // The list was sent to its end and the user has not scrolled away since: a finished reply that
    // grows once more (its Markdown, its action row) keeps the end in view.
    property bool following: false
    property int lastCount: 0
    property string lastText: ""

    function takeStatuses() {
        // A copy: the list as read from the controller is a live view of its property.
        liveStatuses = controller ? Array.from(controller.streamingStatus) : []
    }
    function onScroll() {
        const show = ChatRules.showScrollDown(list.maxContentY(), list.contentY)
        if (show !== showScrollDown)
            showScrollDown = show
    }
    function scrollToBottom() {
        following = true
        // Qt 6.4's qmllint takes Qt.callLater for a property of unknown type.
        Qt.callLater(function () { // qmllint disable type
            follow.stop()
            follow.to = list.maxContentY()
            follow.start()
        })
    }
    // The content or the list changed size: back to the end while following it.
    function keepEnd() {
        if (!following)
            return
        if (follow.running) {
            follow.stop()
            follow.to = list.maxContentY()
            follow.start()
        } else {
            list.contentY = list.maxContentY()
        }
    }
    // Only the user moves the list away from its end; the follow animation does not.
    function noteUserScroll() {
        if (!follow.running)
            following = list.maxContentY() - list.contentY <= 1
    }
    // New inputs scroll to the end when the count or the last text changed; the first build does not.
    function inputsChanged() {
        if (!messages)
            return
        const count = messages.count
        const text = ChatRules.lastTextIn(messages)
        const scroll = ChatRules.scrollOnChange(lastCount, lastText, count, text)
        lastCount = count
        lastText = text
        if (scroll)
            scrollToBottom()
    }

    Component.onCompleted: {
        lastCount = messages ? messages.count : 0
        lastText = ChatRules.lastTextIn(messages)
        takeStatuses()
    }
    onControllerChanged: takeStatuses()
    Connections {
        target: content.controller
        function onStreamingStatusChanged() { content.takeStatuses() }
    }
    Connections {
        target: content.messages
        function onRowsInserted() { content.inputsChanged() }
        function onRowsRemoved() { content.inputsChanged() }
        function onModelReset() { content.inputsChanged() }
        function onDataChanged() { content.inputsChanged() }
    }

    ListView {
        id: list
        objectName: "messageList"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: composerPlace.top
        anchors.margins: 8
        clip: true
        model: content.messages
        reuseItems: false
        boundsBehavior: Flickable.StopAtBounds
        function maxContentY() {
            return Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height)
        }
        onContentYChanged: {
            content.noteUserScroll()
            content.onScroll()
        }
        onContentHeightChanged: {
            content.keepEnd()
            content.onScroll()
        }
        onOriginYChanged: content.keepEnd()
        onHeightChanged: {
            content.keepEnd()
            content.onScroll()
        }

        // The footer is a component a ListView cannot make bound on Qt 6.4 ("outside its creation
        // context"), so this file stays unbound and the delegate and footer read its names so.
        // qmllint disable unqualified
        delegate: MessageRow {
            messages: content.messages
            liveStatuses: content.liveStatuses
            onRetry: answerId => content.page.retry(answerId)
            onRegenerate: userMessageId => content.page.regenerate(userMessageId)
        }
        footer: Column {
            width: ChatRules.readableWidth(list.width)
            x: (list.width - width) / 2
            visible: content.waiting
            height: visible ? implicitHeight : 0
            ChatStatusStrip {
                x: 12
                width: parent.width - 36
                statuses: content.liveStatuses
            }
            RudoTypingIndicator {
                objectName: "typingIndicator"
            }
        }
        // qmllint enable unqualified
        NumberAnimation {
            id: follow
            target: list
            property: "contentY"
            duration: 150
            easing.type: Easing.OutQuad
        }
    }

    // Back to the end of the list when it is far up.
    Tappable {
        id: scrollDown
        objectName: "scrollDown"
        anchors.horizontalCenter: list.horizontalCenter
        anchors.bottom: list.bottom
        anchors.bottomMargin: 8
        implicitWidth: 36
        implicitHeight: 36
        radius: 18
        padding: 0
        text: "回到底部"
        opacity: content.showScrollDown ? 1 : 0
        visible: opacity > 0
        tappable: content.showScrollDown
        Behavior on opacity { NumberAnimation { duration: 200 } }
        onTapped: content.scrollToBottom()
        background: Rectangle {
            radius: 18
            color: RudoTheme.colors.surface
            border.width: 0.5
            border.color: RudoTheme.colors.border
        }
        contentItem: Item {
            PvaIcon {
                anchors.centerIn: parent
                name: "arrow_downward"
                size: 20
                color: RudoTheme.colors.foreground
            }
        }
    }

    // The composer's place: 8 from the sides, 4 above the bottom, as wide as the message column.
    Loader {
        id: composerPlace
        objectName: "composerPlace"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        width: ChatRules.readableWidth(parent.width - 16)
        height: item ? (item as Item).implicitHeight : 0
        sourceComponent: content.composer
    }
}
