import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Drawer
import Pavlune.PageHost

// The drawer's content: the new-chat button, the navigation to the feature pages, the conversations
// with search and the starred ones, and the foot row with the settings and the account. The
// conversation operations go to the chat home's controller; the page runs the rename.
Item {
    id: drawer
    property var page: null  // the wired home page
    property var settings: null  // the settings store
    property var pages: null  // the page registry of the start-up services
    signal closeRequested()

    readonly property var home: page ? page.controller : null

    DrawerController {
        id: ctl
        home: drawer.home
        settings: drawer.settings
        onRenameRequested: (id, title) => {
            // Once the drawer's popup has closed, the drawer is in no window to open the sheet over.
            renameDelay.host = drawer.Window.window ? drawer.Window.window.contentItem : drawer
            drawer.closeRequested()
            renameDelay.conversationId = id
            renameDelay.title = title
            renameDelay.restart()
        }
    }
    // The menu closes before the rename sheet opens.
    Timer {
        id: renameDelay
        property string conversationId
        property string title
        property Item host
        interval: 400
        onTriggered: {
            const sheet = renameSheet.createObject(host, { title: title })
            sheet.finished.connect(text => {
                if (text !== undefined && drawer.page)
                    drawer.page.renameFromSheet(conversationId, text)
            })
            sheet.open()
        }
    }
    Component {
        id: renameSheet
        RenameSheet {}
    }
    Component {
        id: pageHost
        PageHost {}
    }
    // An entry reached by Tab scrolls into view, so the focus never rests on one the list has clipped.
    FocusScroller { scope: drawer }
    // Opens the page named `name` over the window, its controller made for it; a name without a
    // page (or none) opens the titled empty page. Returns the page's host.
    function openNamedPage(name, title) {
        const host = pageHost.createObject(drawer.Window.window ? drawer.Window.window.contentItem : drawer,
                                           { title: title })
        if (name && drawer.pages) {
            const view = drawer.pages.viewOf(name)
            if (view.toString().length > 0) {
                host.controller = drawer.pages.createController(name, host)
                host.view = view
            }
        }
        host.open()
        return host
    }
    function openPage(title) {
        return openNamedPage("", title)
    }
    function showMenu(item) {
        const sheet = Dud.showDudSheet(drawer.Window.window ? drawer.Window.window.contentItem : drawer, rowMenu)
        sheet.contentItem.item.title = item.title
        sheet.accessibleName = item.title
        sheet.contentItem.item.entries = ctl.menuEntries(item.isStarred)
        sheet.contentItem.item.chosen.connect(word => sheet.finish(word))
        sheet.finished.connect(word => {
            if (word !== undefined)
                ctl.act(word, item.id)
        })
    }
    Component {
        id: rowMenu
        Column {
            property string title
            property var entries: []
            signal chosen(string word)
            width: parent ? parent.width : 300
            topPadding: 12
            bottomPadding: 8
            Text {
                textFormat: Text.PlainText
                x: 16
                width: parent.width - 32
                text: parent.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: DudPalette.text
            }
            Repeater {
                model: parent.entries
                Tappable {
                    id: menuEntry
                    required property var modelData
                    objectName: "menu_" + modelData.word
                    width: parent.width
                    height: 44
                    text: PvaT.t(modelData.labelKey)
                    onTapped: parent.chosen(modelData.word)
                    background: Item {}
                    contentItem: Row {
                        leftPadding: 16
                        spacing: 12
                        PvaIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: menuEntry.modelData.icon
                            size: 18
                            color: menuEntry.modelData.danger ? DudPalette.danger : DudPalette.text
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.verticalCenter: parent.verticalCenter
                            text: PvaT.t(menuEntry.modelData.labelKey)
                            font.pixelSize: 14
                            color: menuEntry.modelData.danger ? DudPalette.danger : DudPalette.text
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            DudWordmark {
                label: "PVA"
                caption: "PAVLUNE"
            }
            Item { Layout.fillWidth: true }
            DudIconButton {
                objectName: "collapseDrawer"
                iconName: "menu_open"
                tooltip: PvaT.t("sidebar.collapse", "收起")
                onTapped: drawer.closeRequested()
            }
        }

        Tappable {
            objectName: "drawerNewChat"
            Layout.fillWidth: true
            implicitHeight: 44
            radius: 12
            text: PvaT.t("sidebar.newChat", "新会话")
            onTapped: {
                if (drawer.home)
                    drawer.home.newChat()
                drawer.closeRequested()
            }
            background: Rectangle {
                radius: 12
                color: DudPalette.accentSoft
            }
            contentItem: Row {
                leftPadding: 12
                spacing: 8
                PvaIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "add"
                    size: 18
                    color: DudPalette.accent
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: PvaT.t("sidebar.newChat", "新会话")
                    font.pixelSize: 14
                    color: DudPalette.accent
                }
            }
        }

        // The navigation and the conversations share the room between the new-chat button and the
        // foot row: each gets what it needs when both fit, else at least half of it.
        Item {
            id: lists
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property real room: height - conversationsHead.height - listColumn.spacing * 2
                                         - (searchField.visible ? searchField.height + listColumn.spacing : 0)
            ColumnLayout {
                id: listColumn
                anchors.fill: parent
                spacing: 8

                Flickable {
                    id: nav
                    objectName: "navigation"
                    Layout.fillWidth: true
                    Layout.preferredHeight: ctl.navigationHeight(lists.room, navColumn.implicitHeight, list.needs)
                    contentHeight: navColumn.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    Column {
                        id: navColumn
                        width: nav.width
                        // The row menu is a component another file's Loader makes, which cannot be bound on Qt 6.4
                        // ("outside its creation context"), so this file stays unbound and its lists read its names so.
                        // qmllint disable unqualified
                        Repeater {
                            model: ctl.navGroups
                            Column {
                                id: navGroup
                                required property var modelData
                                width: navColumn.width
                                Text {
                                    textFormat: Text.PlainText
                                    leftPadding: 8
                                    topPadding: 8
                                    bottomPadding: 2
                                    text: PvaT.t(navGroup.modelData.labelKey, modelData.zh)
                                    font.pixelSize: 11
                                    font.letterSpacing: 0.6
                                    color: DudPalette.textTertiary
                                    Accessible.role: Accessible.Heading
                                    Accessible.name: text
                                }
                                Repeater {
                                    model: navGroup.modelData.items
                                    Tappable {
                                        id: navEntry
                                        required property var modelData
                                        objectName: "nav_" + modelData.labelKey
                                        // The entries the user hid in the customization leave the list.
                                        visible: ShellLook.hiddenNavKeys.indexOf(modelData.labelKey) < 0
                                        width: navColumn.width
                                        height: visible ? 42 : 0
                                        radius: 10
                                        text: PvaT.t(modelData.labelKey)
                                        onTapped: drawer.openNamedPage(modelData.page, PvaT.t(modelData.labelKey))
                                        background: Item {}
                                        contentItem: RowLayout {
                                            spacing: 10
                                            Item { Layout.preferredWidth: 0 }
                                            PvaIcon {
                                                name: navEntry.modelData.icon
                                                size: 18
                                                color: DudPalette.textSecondary
                                            }
                                            Text {
                                                textFormat: Text.PlainText
                                                Layout.fillWidth: true
                                                text: PvaT.t(navEntry.modelData.labelKey)
                                                elide: Text.ElideRight
                                                maximumLineCount: 1
                                                font.pixelSize: 14
                                                color: DudPalette.text
                                            }
                                            PvaIcon {
                                                name: "chevron_right"
                                                size: 16
                                                color: DudPalette.textMuted
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        // qmllint enable unqualified
                    }
                }

                RowLayout {
                    id: conversationsHead
                    Layout.fillWidth: true
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: PvaT.t("sidebar.conversations", "会话")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: DudPalette.textSecondary
                    }
                    DudIconButton {
                        objectName: "searchToggle"
                        iconName: ctl.searchOpen ? "search_off" : "search"
                        size: 32
                        tooltip: PvaT.t("sidebar.search", "搜索会话")
                        onTapped: {
                            ctl.toggleSearch()
                            if (ctl.searchOpen)
                                searchField.forceActiveFocus()
                        }
                    }
                }

                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    visible: ctl.searchOpen
                    placeholderText: PvaT.t("sidebar.search", "搜索会话")
                    text: ctl.query
                    onTextEdited: ctl.query = text
                    Connections {
                        target: ctl
                        function onQueryChanged() {
                            if (ctl.query === "" && searchField.text.trim() !== "")
                                searchField.text = ""
                        }
                    }
                }

                ListView {
                    id: list
                    objectName: "conversationList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: ctl.conversations
                    reuseItems: true
                    // The height the conversations (or the empty list's words) take in full.
                    readonly property real needs: emptyList.visible ? emptyList.implicitHeight + 32 : contentHeight
                    // qmllint disable unqualified
                    header: Column {
                        width: list.width
                        Text {
                            textFormat: Text.PlainText
                            visible: starredRepeater.count > 0
                            leftPadding: 8
                            topPadding: 4
                            bottomPadding: 4
                            text: PvaT.t("sidebar.starred", "已收藏")
                            font.pixelSize: 11
                            color: DudPalette.textTertiary
                        }
                        Repeater {
                            id: starredRepeater
                            model: ctl.starred
                            ChatListItem {
                                required property var model
                                objectName: "starredRow_" + conversationId
                                width: list.width
                                conversationId: model.id
                                title: model.title
                                isStarred: model.isStarred
                                timeText: ctl.timeText(model.updatedAt)
                                selected: conversationId === (drawer.home ? drawer.home.activeConversationId : "")
                                onOpen: drawer.select(conversationId)
                                onMenu: drawer.showMenu({ id: conversationId, title: title, isStarred: isStarred })
                            }
                        }
                    }
                    delegate: ChatListItem {
                        required property var model
                        objectName: "row_" + conversationId
                        width: list.width
                        conversationId: model.id
                        title: model.title
                        isStarred: model.isStarred
                        timeText: ctl.timeText(model.updatedAt)
                        selected: conversationId === (drawer.home ? drawer.home.activeConversationId : "")
                        onOpen: drawer.select(conversationId)
                        onMenu: drawer.showMenu({ id: conversationId, title: title, isStarred: isStarred })
                    }
                    // qmllint enable unqualified
                    ScrollBar.vertical: ScrollBar {}

                    Column {
                        id: emptyList
                        objectName: "emptyList"
                        anchors.centerIn: parent
                        width: parent.width
                        visible: ctl.emptyState !== ""
                        spacing: 8
                        PvaIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: ctl.emptyState === "noMatch" ? "search_off" : "forum"
                            size: 32
                            color: DudPalette.textMuted
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "emptyText"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: ctl.emptyState === "noMatch"
                                  ? PvaT.t("sidebar.noMatch", "没有匹配“{q}”的会话").replace("{q}", ctl.query)
                                  : PvaT.t("sidebar.empty", "还没有会话")
                            font.pixelSize: 13
                            color: DudPalette.textSecondary
                        }
                        Tappable {
                            objectName: "clearSearch"
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: ctl.emptyState === "noMatch"
                            text: PvaT.t("sidebar.clearSearch", "清除搜索")
                            onTapped: ctl.clearSearch()
                            background: Item {}
                            contentItem: Text {
                                textFormat: Text.PlainText
                                text: PvaT.t("sidebar.clearSearch", "清除搜索")
                                font.pixelSize: 13
                                color: DudPalette.link
                            }
                        }
                    }
                }

            }
        }

        DudDivider {
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            Tappable {
                objectName: "settingsEntry"
                radius: 10
                padding: 6
                text: PvaT.t("sidebar.settings", "设置")
                onTapped: drawer.openNamedPage("PvaSettingsPage", PvaT.t("settings.title", "设置"))
                background: Item {}
                contentItem: Row {
                    spacing: 6
                    PvaIcon {
                        name: "settings"
                        size: 18
                        color: DudPalette.text
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: PvaT.t("sidebar.settings", "设置")
                        font.pixelSize: 14
                        color: DudPalette.text
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Tappable {
                id: accountChip
                objectName: "accountChip"
                radius: 14
                padding: 6
                text: ctl.displayName.length > 0 ? ctl.displayName : PvaT.t("sidebar.profile", "个人")
                onTapped: drawer.openNamedPage("PvaProfilePage", PvaT.t("profile.title", "个人"))
                background: Rectangle {
                    radius: 14
                    color: DudPalette.cardMuted
                }
                contentItem: Row {
                    spacing: 6
                    PvaIcon {
                        name: "person"
                        size: 18
                        color: DudPalette.text
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: accountChip.text
                        font.pixelSize: 14
                        color: DudPalette.text
                    }
                }
            }
        }
    }

    function select(id) {
        if (drawer.home)
            drawer.home.open(id)
        drawer.closeRequested()
    }
}
