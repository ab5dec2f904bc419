import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Chat

// The chat home over the wired home page: the top bar, the drawer, and below either the empty state
// with the composer or the open conversation. The composer and the drawer's content are given by
// their own screens (`composer`, `drawerContent`).
Item {
    id: screen
    property var page
    readonly property var controller: page ? page.controller : null
    readonly property string activeId: controller ? controller.activeConversationId : ""
    property Component composer: null
    property Component drawerContent: null

    function openDrawer() {
        drawer.open()
    }
    function closeDrawer() {
        drawer.close()
    }
    // The title follows the open conversation and the list's titles.
    function updateTitle() {
        title.text = ChatRules.activeTitleIn(activeId, controller ? controller.conversations : null)
    }
    onActiveIdChanged: updateTitle()
    onControllerChanged: updateTitle()
    Connections {
        target: screen.controller ? screen.controller.conversations : null
        function onModelReset() { screen.updateTitle() }
        function onDataChanged() { screen.updateTitle() }
        function onRowsInserted() { screen.updateTitle() }
        function onRowsRemoved() { screen.updateTitle() }
    }

    // What a reply's code blocks and tables first draw in their clipped bodies: plain rectangles,
    // opaque and translucent, and text. Drawn once after the home is first on screen, below the page,
    // unseen: see PipelineWarmUp. Only in the regular face, which the home already shows: a bold face
    // would open its font file for nothing until a reply needs it.
    PipelineWarmUp {
        id: warmUp
        window: screen.visible ? screen.Window.window : null
    }
    Item {
        objectName: "pipelineWarmUp"
        visible: warmUp.active
        width: 16
        height: 16
        clip: true
        Rectangle {
            width: 8
            height: 16
            color: DudPalette.page
        }
        Rectangle {
            x: 8
            width: 8
            height: 16
            color: DudPalette.page
            opacity: 0.25
        }
        Text {
            textFormat: Text.PlainText
            text: "字(|"
            font.pixelSize: 14
        }
    }
    Rectangle {
        anchors.fill: parent
        color: DudPalette.page
    }

    RowLayout {
        id: topBar
        objectName: "topBar"
        width: parent.width
        height: 56
        spacing: 8
        Item { Layout.preferredWidth: 0 }
        CircleButton {
            objectName: "openDrawer"
            iconName: "menu"
            iconSize: 18
            label: PvaT.t("sidebar.openDrawer", "打开侧边栏")
            onTapped: screen.openDrawer()
        }
        Text {
            id: title
            objectName: "title"
            Layout.fillWidth: true
            text: "PVA"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: DudPalette.text
            font.pixelSize: 14
            font.weight: Font.Medium
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        MuteAction {
            objectName: "mute"
        }
        CircleButton {
            objectName: "newChat"
            iconName: "add"
            iconSize: 20
            label: PvaT.t("sidebar.newChat", "新会话")
            onTapped: if (screen.controller) screen.controller.newChat()
        }
        Item { Layout.preferredWidth: 0 }
    }

    Item {
        id: body
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Loader {
            id: chatContent
            anchors.fill: parent
            active: screen.activeId.length > 0
            // Named by address, and only while a conversation is open, so that an empty home neither
            // reads the message list's types (Markdown, code blocks, tables) nor keeps them in memory.
            // A Loader cannot make a bound component on Qt 6.4 ("outside its creation context"): the
            // content gets its first values with its address, and the bindings below keep them.
            function place() {
                if (chatContent.active)
                    chatContent.setSource("RudoChatContent.qml",
                                          { page: screen.page, composer: screen.composer })
                else
                    chatContent.source = ""
            }
            onActiveChanged: place()
            Component.onCompleted: place()
            // What the content's composer takes at its foot (its type is not read here, see above).
            readonly property real composerSpace:
                chatContent.item ? chatContent.item.composerSpace : 0 // qmllint disable type
        }
        Binding {
            target: chatContent.item
            property: "page"
            value: screen.page
        }
        Binding {
            target: chatContent.item
            property: "composer"
            value: screen.composer
        }
        Item {
            anchors.fill: parent
            visible: screen.activeId.length === 0
            RudoEmptyChatState {
                objectName: "emptyState"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: emptyComposer.top
                onPrompt: text => { if (screen.controller) screen.controller.send(text, false, false) }
            }
            Loader {
                id: emptyComposer
                objectName: "composerPlace"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                width: ChatRules.readableWidth(parent.width - 16)
                height: item ? (item as Item).implicitHeight : 0
                sourceComponent: screen.composer
            }
        }
    }

    Drawer {
        id: drawer
        objectName: "sidebarDrawer"
        edge: Qt.LeftEdge
        // A popup follows neither the font nor the palette of the items around it.
        font.family: PvaLanguage.fontFamily
        palette: screen.palette
        width: Math.min(300, screen.width * 0.85)
        height: screen.height
        Overlay.modal: Rectangle { color: DudPalette.scrim }
        // Rounded at the right; the left edge meets the window's edge square.
        background: Rectangle {
            objectName: "drawerBackground"
            color: DudPalette.sidebar
            radius: 16
            Rectangle {
                objectName: "drawerSquareEdge"
                width: parent.radius
                height: parent.height
                color: parent.color
            }
        }
        // The content is made when the drawer first opens (by its button or by a swipe), and kept:
        // a drawer that stays closed holds none of its lists.
        property bool used: false
        onAboutToShow: used = true
        contentItem: Loader {
            active: drawer.used
            sourceComponent: screen.drawerContent
        }
        // The drawer's own node is its popup item, the content's parent.
        Component.onCompleted: contentItem.parent.Accessible.name = Qt.binding(() => PvaT.t("sidebar.drawer", "侧边栏"))
    }

    // Notices show above the composer, so that its controls stay in reach.
    SnackBar {
        id: snack
        objectName: "snackBar"
        anchors.bottomMargin: 8 + (screen.activeId.length > 0
                                   ? chatContent.composerSpace
                                   : emptyComposer.height + emptyComposer.anchors.bottomMargin)
    }
    Connections {
        target: screen.page
        function onNotice(text) { snack.show(text, true, 5000) }
        function onMessage(text) { snack.show(text, false, 3000) }
    }
    Connections {
        target: SnackBus
        function onMessage(text, error, duration) { snack.show(text, error, duration) }
    }
}
