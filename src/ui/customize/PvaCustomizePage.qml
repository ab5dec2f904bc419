pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Customize

// "界面自定义": the look of the shell (scope, accent, surface, type, radius, density, layout and the
// visible navigation entries) with a live preview. Saving makes it the shell's look.
PvaPage {
    id: root
    objectName: "customizePage"
    property CustomizePageController controller
    title: "界面自定义"
    closable: true

                                        || (root.controller.surface === "auto" && PavluneTheme.isDark)
    readonly property real s: root.controller.fontScale
    readonly property real d: root.controller.spacing
    readonly property real r: root.controller.radius
    readonly property color a: root.controller.accentColor

    function overlay() {
        return root.Window.window ? root.Window.window.contentItem : root
    }
    function tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }
    function exportJson() {
        const form = PvaKit.form(root.overlay(), "导出 UI 配置", [
            { key: "json", kind: "mono", label: "ui_customization.json", value: root.controller.exportText() }
        ], "复制")
        form.finished.connect(function (yes) {
            if (yes === true)
                root.controller.copyExport(form.values.json)
        })
    }
    function importJson() {
        const form = PvaKit.form(root.overlay(), "导入 UI 配置", [
            { key: "json", kind: "mono", label: "UI 配置 JSON", hint: "粘贴 ui_customization.json 内容…" }
        ], "导入")
        form.finished.connect(function (yes) {
            if (yes === true)
                root.controller.importText(form.values.json || "")
        })
    }
    function askScope(title, body, scope) {
        const confirm = PvaKit.confirm(root.overlay(), title, body, "放弃并切换")
        confirm.finished.connect(function (yes) {
            if (yes)
                root.controller.setScope(scope)
        })
    }

    PvaToast { id: toast; duration: 4000 }
    PvaToastView { toast: toast }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.scopeQuestion.connect(root.askScope)
        root.controller.load()
    }

    actions: [
        DudIconButton {
            objectName: "customizeSaveAction"
            iconName: "save"
            tooltip: "保存配置"
            enabled: root.controller.ready && !root.controller.saving
            onTapped: root.controller.save()
        }
    ]

    Item {
        anchors.fill: parent
        ProgressRing {
            anchors.centerIn: parent
            width: 22
            height: 22
            color: Pva.primary
            visible: root.controller.loading
        }
        ScrollView {
            id: scroll
            anchors.fill: parent
            visible: !root.controller.loading
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 32
                x: 16
                spacing: 8
                PvaCard {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    visible: root.controller.warning.length > 0
                    accessibleName: root.controller.warning
                    RowLayout {
                        width: parent.width
                        PvaIcon { name: "warning"; size: 18; color: Pva.orange }
                        PvaText { Layout.fillWidth: true; text: root.controller.warning }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: root.controller.ready
                    spacing: 8
                    PvaGroupTitle {
                        Layout.fillWidth: true
                        title: "作用域"
                        trailing: PvaText { text: "project 未保存时回退 global"; textStyle: Pva.caption }
                    }
                    PvaCard {
                        Layout.fillWidth: true
                        ColumnLayout {
                            width: parent.width
                            PvaSegmented {
                                objectName: "customizeScope"
                                Layout.fillWidth: true
                                options: ["global", "project"]
                                labels: ({ global: "全局", project: "项目" })
                                value: root.controller.scope
                                onChanged: option => root.controller.requestScope(option)
                            }
                            PvaText { Layout.fillWidth: true; text: root.controller.scopeNote; textStyle: Pva.sub }
                        }
                    }

                    PvaGroupTitle {
                        Layout.fillWidth: true
                        title: "实时预览"
                        trailing: PvaTag { text: "主题包 v" + root.controller.themePackVersion }
                    }
                    Rectangle {
                        id: preview
                        objectName: "customizePreview"
                        readonly property real ps: Math.max(0.85, Math.min(1.2, root.s))
                        Layout.fillWidth: true
                        implicitHeight: previewColumn.implicitHeight + 32 * ps
                        radius: root.r
                        color: root.controller.previewSurface
                        border.width: 1
                        border.color: root.tint(root.a, 0.35)
                        ColumnLayout {
                            id: previewColumn
                            x: 16 * preview.ps
                            y: 16 * preview.ps
                            width: preview.width - 32 * preview.ps
                            spacing: 0
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: root.d
                                Rectangle {
                                    implicitWidth: 26 * root.s
                                    implicitHeight: 26 * root.s
                                    radius: root.r / 2
                                    color: root.tint(root.a, 0.15)
                                    PvaIcon { anchors.centerIn: parent; name: "auto_awesome"; size: 15 * root.s; color: root.a }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    textFormat: Text.PlainText
                                    text: "实时预览 · 岚舟青石"
                                    font.bold: true
                                    font.pixelSize: 15 * root.s
                                    color: root.controller.previewText
                                }
                                Rectangle {
                                    implicitWidth: pill.implicitWidth + 12
                                    implicitHeight: pill.implicitHeight + 6
                                    radius: height / 2
                                    color: root.tint(root.a, 0.14)
                                    Text {
                                        id: pill
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        text: root.controller.sidebarGrouping ? "分组导航" : "平铺导航"
                                        font.pixelSize: 10 * root.s
                                        color: root.a
                                    }
                                }
                            }
                            Text {
                                Layout.topMargin: root.d
                                textFormat: Text.PlainText
                                text: "可见导航 " + root.controller.visibleCount + " 项"
                                font.pixelSize: 11.5 * root.s
                                color: root.controller.previewMuted
                            }
                            Flow {
                                Layout.fillWidth: true
                                Layout.topMargin: 0.6 * root.d
                                spacing: 6
                                Repeater {
                                    model: root.controller.previewChips
                                    delegate: Rectangle {
                                        id: chip
                                        required property string modelData
                                        implicitWidth: chipText.implicitWidth + 14
                                        implicitHeight: chipText.implicitHeight + 8
                                        radius: root.r / 2
                                        color: root.controller.previewCard
                                        border.width: 1
                                        border.color: root.tint(root.a, 0.25)
                                        Text {
                                            id: chipText
                                            anchors.centerIn: parent
                                            textFormat: Text.PlainText
                                            text: chip.modelData
                                            font.pixelSize: 10.5 * root.s
                                            color: root.controller.previewText
                                        }
                                    }
                                }
                            }
                            Rectangle {
                                Layout.topMargin: 1.2 * root.d
                                Layout.alignment: root.controller.composerFloating ? Qt.AlignRight : Qt.AlignLeft
                                Layout.fillWidth: !root.controller.composerFloating
                                Layout.preferredWidth: root.controller.composerFloating ? 220 : -1
                                implicitHeight: composerRow.implicitHeight + 2 * root.d
                                radius: Math.max(4, Math.min(24, root.r))
                                color: root.controller.previewCard
                                border.width: 1
                                border.color: root.tint(root.a, 0.40)
                                RowLayout {
                                    id: composerRow
                                    x: 12
                                    y: root.d
                                    width: parent.width - 24
                                    spacing: root.d
                                    PvaIcon { name: "add"; size: 16 * root.s; color: root.a }
                                    Text {
                                        Layout.fillWidth: true
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        text: "向岚舟青石发消息…"
                                        font.pixelSize: 12 * root.s
                                        color: root.controller.previewMuted
                                    }
                                    Rectangle {
                                        implicitWidth: 24 * root.s
                                        implicitHeight: 24 * root.s
                                        radius: width / 2
                                        color: root.a
                                        PvaIcon { anchors.centerIn: parent; name: "arrow_upward"; size: 12 * root.s; color: root.controller.previewOnAccent }
                                    }
                                }
                            }
                        }
                    }

                    PvaGroupTitle { Layout.fillWidth: true; title: "主色预设" }
                    PvaCard {
                        Layout.fillWidth: true
                        Flow {
                            width: parent.width
                            spacing: 8
                            Repeater {
                                model: root.controller.accentPresets
                                delegate: Tappable {
                                    id: accentChip
                                    required property var modelData
                                    readonly property bool chosen: root.controller.accent === modelData[0]
                                    readonly property color c: modelData[2]
                                    objectName: "accent_" + modelData[0]
                                    text: modelData[1]
                                    radius: 16
                                    leftPadding: 12
                                    rightPadding: 12
                                    topPadding: 6
                                    bottomPadding: 6
                                    Accessible.checkable: true
                                    Accessible.checked: chosen
                                    onTapped: root.controller.setAccent(modelData[0])
                                    background: Rectangle {
                                        radius: accentChip.radius
                                        color: accentChip.chosen ? root.tint(accentChip.c, 0.12) : Pva.card
                                        border.width: accentChip.chosen ? 1.6 : 1
                                        border.color: accentChip.chosen ? accentChip.c : Pva.border
                                    }
                                    contentItem: Row {
                                        spacing: 6
                                        Rectangle {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 10
                                            height: 10
                                            radius: 5
                                            color: accentChip.c
                                        }
                                        Text {
                                            textFormat: Text.PlainText
                                            text: accentChip.text
                                            color: accentChip.chosen ? accentChip.c : Pva.text
                                            font.pixelSize: 13
                                        }
                                    }
                                }
                            }
                        }
                    }

                    PvaGroupTitle { Layout.fillWidth: true; title: "表面预设" }
                    PvaCard {
                        Layout.fillWidth: true
                        ColumnLayout {
                            width: parent.width
                            PvaSegmented {
                                objectName: "customizeSurface"
                                Layout.fillWidth: true
                                options: ["mist", "midnight", "auto"]
                                labels: ({ mist: "云雾白", midnight: "极夜黑", auto: "自动" })
                                value: root.controller.surface
                                onChanged: option => root.controller.setSurface(option)
                            }
                            PvaText {
                                Layout.fillWidth: true
                                visible: root.controller.surface === "auto"
                                textStyle: Pva.caption
                                text: "自动：跟随系统的浅色或深色模式。"
                            }
                        }
                    }

                    PvaGroupTitle { Layout.fillWidth: true; title: "排版与圆角" }
                    PvaCard {
                        Layout.fillWidth: true
                        GridLayout {
                            width: parent.width
                            columns: 3
                            PvaText { text: "字体缩放" }
                            Slider {
                                objectName: "customizeFontScale"
                                Layout.fillWidth: true
                                from: 0.85
                                to: 1.4
                                stepSize: 0.05
                                snapMode: Slider.SnapAlways
                                value: Math.max(from, Math.min(to, root.controller.fontScale))
                                Accessible.name: "字体缩放"
                                onMoved: root.controller.setFontScale(value)
                            }
                            PvaTag { text: root.controller.fontScaleText }
                            PvaText { text: "圆角" }
                            Slider {
                                objectName: "customizeRadius"
                                Layout.fillWidth: true
                                from: 4
                                to: 24
                                stepSize: 1
                                snapMode: Slider.SnapAlways
                                value: Math.max(from, Math.min(to, root.controller.radius))
                                Accessible.name: "圆角"
                                onMoved: root.controller.setRadius(value)
                            }
                            PvaTag { text: Math.round(root.controller.radius).toString() }
                        }
                    }
                    PvaCard {
                        Layout.fillWidth: true
                        ColumnLayout {
                            width: parent.width
                            PvaText { text: "信息密度" }
                            PvaSegmented {
                                objectName: "customizeDensity"
                                Layout.fillWidth: true
                                options: ["compact", "comfortable", "spacious"]
                                labels: ({ compact: "紧凑", comfortable: "舒适", spacious: "宽松" })
                                value: root.controller.density
                                onChanged: option => root.controller.setDensity(option)
                            }
                        }
                    }

                    PvaGroupTitle { Layout.fillWidth: true; title: "布局" }
                    PvaCard {
                        Layout.fillWidth: true
                        ColumnLayout {
                            width: parent.width
                            Switch {
                                objectName: "customizeGrouping"
                                Layout.fillWidth: true
                                text: "侧栏分组"
                                checked: root.controller.sidebarGrouping
                                Accessible.name: text
                                onToggled: root.controller.setSidebarGrouping(checked)
                            }
                            PvaText { Layout.fillWidth: true; text: "按类别分组展示导航项（配置项，由侧栏消费）"; textStyle: Pva.caption }
                            PvaTileDivider { Layout.fillWidth: true }
                            Switch {
                                objectName: "customizeFloating"
                                Layout.fillWidth: true
                                text: "悬浮输入框"
                                checked: root.controller.composerFloating
                                Accessible.name: text
                                onToggled: root.controller.setComposerFloating(checked)
                            }
                            PvaText { Layout.fillWidth: true; text: "输入框浮动在内容右下角，而不是贴底"; textStyle: Pva.caption }
                        }
                    }

                    PvaGroupTitle {
                        Layout.fillWidth: true
                        title: "可见导航项"
                        trailing: PvaText { text: root.controller.visibleCount + " / 15"; textStyle: Pva.caption }
                    }
                    PvaCard {
                        Layout.fillWidth: true
                        Flow {
                            width: parent.width
                            spacing: 8
                            Repeater {
                                model: root.controller.navChips
                                delegate: Tappable {
                                    id: navChip
                                    required property var modelData
                                    objectName: "navChip_" + modelData.key
                                    text: modelData.label
                                    radius: 14
                                    leftPadding: 10
                                    rightPadding: 10
                                    topPadding: 5
                                    bottomPadding: 5
                                    Accessible.checkable: true
                                    Accessible.checked: modelData.visible
                                    onTapped: root.controller.toggleNavKey(modelData.key)
                                    background: Rectangle {
                                        radius: navChip.radius
                                        color: navChip.modelData.visible ? root.tint(Pva.primary, 0.12) : Pva.card
                                        border.width: 1
                                        border.color: navChip.modelData.visible ? Pva.primary : Pva.border
                                    }
                                    contentItem: Row {
                                        spacing: 4
                                        PvaIcon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: navChip.modelData.visible ? "check" : "radio_button_unchecked"
                                            size: 14
                                            color: navChip.modelData.visible ? Pva.primary : Pva.textDim
                                        }
                                        Text {
                                            textFormat: Text.PlainText
                                            text: navChip.text
                                            color: navChip.modelData.visible ? Pva.primary : Pva.text
                                            font.pixelSize: 12
                                        }
                                    }
                                }
                            }
                        }
                    }
                    RowLayout {
                        visible: root.controller.error.length > 0
                        PvaIcon { name: "error"; size: 16; color: Pva.red }
                        PvaText { objectName: "customizeError"; text: root.controller.error; color: Pva.red }
                    }
                    RowLayout {
                        spacing: 8
                        PvaButton {
                            objectName: "customizeSave"
                            filled: true
                            label: root.controller.saving ? "保存中…" : "保存"
                            onTapped: {
                                if (!root.controller.saving)
                                    root.controller.save()
                            }
                        }
                        PvaButton {
                            objectName: "customizeExport"
                            label: "导出 JSON"
                            onTapped: root.exportJson()
                        }
                        PvaButton {
                            objectName: "customizeImport"
                            label: "导入 JSON"
                            onTapped: root.importJson()
                        }
                    }
                    PvaText {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 16
                        text: "保存路径：" + root.controller.savePath
                        textStyle: Pva.caption
                    }
                }
            }
        }
    }
}
