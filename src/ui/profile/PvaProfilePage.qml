pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.PageHost
import Pavlune.Profile

// The profile hub "个人": who the assistant is, the works, agents and messages entries, the
// appearance and voice settings and the settings page. The pages it opens come from the page
// registry (a name without a page opens its titled placeholder).
FocusScope {
    id: root
    objectName: "profilePage"
    property ProfilePageController controller
    property bool closable: true
    signal closeRequested()

    function overlay() {
        return root.Window.window ? root.Window.window.contentItem : root
    }
    // Opens the registered page `name` over the window, titled `title`.
    function openPage(name, title) {
        const host = pageHost.createObject(overlay(), { title: title })
        const pages = controller ? controller.pages : null
        if (pages) {
            const view = pages.viewOf(name)
            if (view.toString().length > 0) {
                host.controller = pages.createController(name, host)
                host.view = view
            }
        }
        host.open()
        return host
    }
    function openVoiceSheet() {
        const pages = controller ? controller.pages : null
        const view = pages ? pages.viewOf("PvaVoiceSheet") : ""
        if (view.toString().length === 0)
            return null
        const component = Qt.createComponent(view)
        const sheet = component.createObject(overlay(), { controller: pages.createController("PvaVoiceSheet", null) })
        if (sheet)
            sheet.open()
        return sheet
    }
    function pickTheme() {
        const dialog = themeDialog.createObject(overlay(), { current: controller.themeMode }) as ProfileThemeDialog
        dialog.finished.connect(mode => {
            if (mode !== undefined && root.controller)
                root.controller.pickTheme(mode)
        })
        dialog.open()
        return dialog
    }

    Component { id: pageHost; PageHost {} }
    Component { id: themeDialog; ProfileThemeDialog { modes: root.controller.themeModes } }
    Component.onCompleted: {
        if (root.controller)
            root.controller.load()
    }

    PvaPage {
        id: page
        anchors.fill: parent
        focus: true
        title: PvaT.t("profile.title", "个人")
        closable: root.closable
        onCloseRequested: root.closeRequested()
        ScrollView {
            id: scroll
            anchors.fill: parent
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth
                spacing: 8
                PvaCard {
                    objectName: "profileHeader"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    tappable: true
                    accessibleName: root.controller.aiName
                    onTapped: root.openPage("PvaPersonaPage", "人格设置")
                    RowLayout {
                        width: parent.width
                        spacing: 14
                        Rectangle {
                            implicitWidth: 58
                            implicitHeight: 58
                            radius: 29
                            clip: true
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: Pva.iconBlue }
                                GradientStop { position: 1; color: Pva.iconPurple }
                            }
                            Image {
                                id: avatar
                                objectName: "profileAvatar"
                                anchors.fill: parent
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                sourceSize.width: 116
                                sourceSize.height: 116
                                // A file that cannot be decoded falls back to the logo as well.
                                source: status === Image.Error ? root.controller.logo : root.controller.avatarSource
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            PvaText {
                                Layout.fillWidth: true
                                text: root.controller.aiName
                                textStyle: Pva.h2
                                elide: Text.ElideRight
                            }
                            PvaText {
                                Layout.fillWidth: true
                                text: "本地 AI 使用者 · 模型与数据都归自己"
                                textStyle: Pva.sub
                                elide: Text.ElideRight
                            }
                        }
                        PvaIcon {
                            name: "chevron_right"
                            color: Pva.textDim
                        }
                    }
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    RowLayout {
                        width: parent.width
                        spacing: 0
                        ProfileEntry {
                            objectName: "profileWorks"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            iconName: "folder"
                            label: PvaT.t("profile.works", "我的作品")
                            onTapped: root.openPage("PvaWorksPage", label)
                        }
                        ProfileEntry {
                            objectName: "profileAgents"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            iconName: "smart_toy"
                            tint: Pva.iconPurple
                            tintBg: Pva.iconPurpleBg
                            label: PvaT.t("profile.agents", "智能体中心")
                            onTapped: root.openPage("PvaAgentsPage", label)
                        }
                        ProfileEntry {
                            objectName: "profileMessages"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            iconName: "mark_unread_chat_alt"
                            tint: Pva.iconCyan
                            tintBg: Pva.iconCyanBg
                            dot: root.controller.hasUnread
                            label: PvaT.t("profile.messages", "消息中心")
                            onTapped: root.openPage("PvaMessagesPage", label)
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: "偏好"
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    insets: 4
                    Column {
                        width: parent.width
                        PvaIconTile {
                            objectName: "profileTheme"
                            tappable: true
                            iconName: "palette"
                            iconBg: Pva.iconPinkBg
                            iconColor: Pva.iconPink
                            title: "外观设置"
                            subtitle: root.controller.themeMode
                            onTapped: root.pickTheme()
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "profileVoice"
                            tappable: true
                            iconName: "record_voice_over"
                            iconBg: Pva.iconPurpleBg
                            iconColor: Pva.iconPurple
                            title: PvaT.t("settings.voice", "音色设置")
                            subtitle: "标准女声"
                            onTapped: root.openVoiceSheet()
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: "其他"
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    insets: 4
                    PvaIconTile {
                        objectName: "profileSettings"
                        tappable: true
                        iconName: "settings"
                        title: PvaT.t("settings.title", "设置")
                        subtitle: "通用 / 模型与服务 / 数据 / 关于"
                        onTapped: root.openPage("PvaSettingsPage", title)
                    }
                }
                PvaText {
                    objectName: "profileFooter"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    Layout.bottomMargin: 24
                    horizontalAlignment: Text.AlignHCenter
                    text: root.controller.footer
                    textStyle: Pva.caption
                }
            }
        }
    }
}
