import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.PageHost
import Pavlune.Settings

// The settings page "设置": general preferences written at once through the settings record, the
// model and service pages, data housekeeping, and the about card and sponsor sheet. The pages it
// opens come from the page registry (a name without a page opens its titled placeholder).
FocusScope {
    id: root
    objectName: "settingsPage"
    property SettingsPageController controller
    property bool closable: true
    signal closeRequested()

    function themeLabel(mode) {
        const keys = { "跟随系统": "settings.themeSystem", "浅色": "settings.themeLight", "深色": "settings.themeDark" }
        return PvaT.t(keys[mode], mode)
    }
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
    function pickLanguage() {
        const dialog = languageDialog.createObject(overlay(), { current: controller.language }) as SettingsLanguageDialog
        dialog.finished.connect(language => {
            if (language !== undefined)
                controller.pickLanguage(language)
        })
        dialog.open()
        return dialog
    }
    function showAbout() {
        const card = aboutCard.createObject(overlay(), { version: controller.version }) as SettingsAboutCard
        card.open()
        return card
    }
    property var sponsor: null
    function showSponsor() {
        sponsor = PvaKit.sheet(overlay(), sponsorSheet, { min: 0.5, initial: 0.72, max: 0.92 })
        return sponsor
    }

    PvaToast { id: toast; replace: true; duration: 4000 }
    Connections {
        target: root.controller
        function onToast(text, error) { toast.show(text, error) }
    }
    Component { id: pageHost; PageHost {} }
    // The sponsor sheet is made by the page kit's Loader, which cannot make a bound component on Qt 6.4
    // ("outside its creation context"), so this file stays unbound and its components read its names so.
    // qmllint disable unqualified
    Component { id: languageDialog; SettingsLanguageDialog { languages: root.controller.languages } }
    Component { id: aboutCard; SettingsAboutCard {} }
    Component {
        id: sponsorSheet
        SettingsSponsorSheet {
            link: root.controller.sponsorLink
            onOpenLink: root.controller.openSponsorLink()
            onCloseSheet: {
                if (root.sponsor)
                    root.sponsor.close()
            }
        }
    }
    // qmllint enable unqualified

    PvaPage {
        id: page
        anchors.fill: parent
        focus: true
        title: PvaT.t("settings.title", "设置")
        closable: root.closable
        onCloseRequested: root.closeRequested()
        ScrollView {
            id: scroll
            anchors.fill: parent
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth
                spacing: 8
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: PvaT.t("settings.general", "通用设置")
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    insets: 4
                    Column {
                        width: parent.width
                        PvaIconTile {
                            objectName: "settingsNotifications"
                            iconName: "notifications"
                            title: PvaT.t("settings.notifications", "消息通知")
                            subtitle: PvaT.t("settings.notificationsSub", "接收 Agent 任务完成提醒")
                            trailing: Switch {
                                objectName: "settingsNotificationsSwitch"
                                checked: root.controller.notifications
                                Accessible.name: PvaT.t("settings.notifications", "消息通知")
                                onToggled: root.controller.setNotifications(checked)
                            }
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "settingsLanguage"
                            tappable: true
                            iconName: "language"
                            iconBg: Pva.iconCyanBg
                            iconColor: Pva.iconCyan
                            title: PvaT.t("settings.language", "语言")
                            subtitle: root.controller.language
                            onTapped: root.pickLanguage()
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "settingsVoice"
                            tappable: true
                            iconName: "record_voice_over"
                            iconBg: Pva.iconPurpleBg
                            iconColor: Pva.iconPurple
                            title: PvaT.t("settings.voice", "音色设置")
                            subtitle: root.controller.voiceSubtitle
                            onTapped: root.openVoiceSheet()
                        }
                    }
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    ColumnLayout {
                        width: parent.width
                        spacing: 10
                        PvaText {
                            Layout.fillWidth: true
                            text: PvaT.t("settings.theme", "颜色模式")
                            font.weight: Font.Medium
                        }
                        PvaSegmented {
                            objectName: "settingsTheme"
                            Layout.fillWidth: true
                            options: root.controller.themeModes
                            value: root.controller.themeMode
                            labels: ({ "跟随系统": root.themeLabel("跟随系统"), "浅色": root.themeLabel("浅色"), "深色": root.themeLabel("深色") })
                            onChanged: mode => root.controller.setThemeMode(mode)
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: PvaT.t("settings.modelService", "模型与服务")
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    insets: 4
                    Column {
                        width: parent.width
                        PvaIconTile {
                            objectName: "settingsDefaultModel"
                            tappable: true
                            iconName: "memory"
                            title: PvaT.t("settings.defaultModel", "默认模型")
                            subtitle: "agent = model + harness"
                            onTapped: root.openPage("PvaModelsPage", title)
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "settingsApiService"
                            tappable: true
                            iconName: "vpn_key"
                            iconBg: Pva.iconGoldBg
                            iconColor: Pva.iconGold
                            title: PvaT.t("settings.apiService", "API 服务")
                            subtitle: "本地加密存储，不落盘明文"
                            onTapped: root.openPage("PvaTrainingPage", title)
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "settingsOnDevice"
                            tappable: true
                            iconName: "developer_board"
                            iconBg: Pva.iconGreenBg
                            iconColor: Pva.iconGreen
                            title: PvaT.t("settings.onDevice", "端侧推理")
                            subtitle: root.controller.onDeviceSubtitle
                            onTapped: root.openPage("PvaModelsPage", title)
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: PvaT.t("settings.data", "数据设置")
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    insets: 4
                    Column {
                        width: parent.width
                        PvaIconTile {
                            objectName: "settingsLocalData"
                            tappable: true
                            iconName: "hub"
                            iconBg: Pva.iconPinkBg
                            iconColor: Pva.iconPink
                            title: PvaT.t("settings.localData", "本地数据")
                            subtitle: "记忆 / 图谱 / 日记存于本机"
                            onTapped: root.openPage("PvaSphereGraphPage", title)
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "settingsCheckUpdate"
                            tappable: true
                            iconName: "system_update"
                            title: PvaT.t("settings.checkUpdate", "检查更新")
                            subtitle: "更新源 GitHub Releases · 启动时自动检查一次"
                            onTapped: root.controller.checkUpdate()
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "settingsClearCache"
                            tappable: true
                            iconName: "cleaning_services"
                            iconBg: Pva.iconRedBg
                            iconColor: Pva.iconRed
                            title: PvaT.t("settings.clearCache", "清理缓存")
                            subtitle: "清理临时文件，不动用户数据"
                            onTapped: root.controller.clearCache()
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: PvaT.t("settings.about", "关于")
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    insets: 4
                    Column {
                        width: parent.width
                        PvaIconTile {
                            objectName: "settingsVersion"
                            tappable: true
                            iconName: "info"
                            title: PvaT.t("settings.version", "版本")
                            subtitle: "v" + root.controller.version
                            onTapped: root.showAbout()
                        }
                        PvaTileDivider { width: parent.width }
                        PvaIconTile {
                            objectName: "settingsSponsor"
                            tappable: true
                            iconName: "favorite"
                            iconBg: Pva.iconPinkBg
                            iconColor: Pva.iconPink
                            title: PvaT.t("settings.sponsor", "赞助")
                            subtitle: "赞助 PVA，让鹿跑得更快"
                            onTapped: root.showSponsor()
                        }
                    }
                }
                PvaText {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    Layout.bottomMargin: 24
                    horizontalAlignment: Text.AlignHCenter
                    text: PvaT.t("settings.tagline", "Pavlune Agent · 让每个人拥有自己的模型")
                    textStyle: Pva.caption
                }
            }
        }
    }
    PvaToastView { toast: toast }
}
