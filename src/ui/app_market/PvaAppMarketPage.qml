pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.AppMarket

// "Agent 应用市场": the built-in templates, the installed packages, import, export and removal.
// Every install shows the whole package first and creates nothing until it is confirmed.
PvaPage {
    id: root
    objectName: "appMarketPage"
    property AppMarketController controller
    title: "Agent 应用市场"
    closable: true

    function overlay() {
        return root.Window.window ? root.Window.window.contentItem : root
    }
    // The package's preview as a form of notes; `confirmed` runs only on "安装".
    function preview(dialog, confirmed) {
        const notes = dialog.paragraphs.map(text => ({ kind: "note", label: text }))
        const form = PvaKit.form(root.overlay(), dialog.title, notes, "安装")
        form.finished.connect(function (yes) {
            if (yes === true)
                confirmed()
        })
        return form
    }
    function install(index) {
        const dialog = root.controller.installDialog(index)
        if (dialog !== undefined)
            root.preview(dialog, () => root.controller.install(index))
    }
    function importPackage() {
        const form = PvaKit.form(root.overlay(), "导入应用包", [{
            key: "json", kind: "mono", label: "应用包 JSON", pasteLabel: "从剪贴板",
            hint: "{ \"format\": \"pva-app/1\", \"name\": \"...\", ... }"
        }], "导入")
        form.finished.connect(function (yes) {
            if (yes !== true)
                return
            const text = form.values.json || ""
            const dialog = root.controller.importDialog(text)
            if (dialog === undefined)
                root.controller.importText(text)
            else
                root.preview(dialog, () => root.controller.importText(text))
        })
    }
    function remove(index) {
        const confirm = PvaKit.confirm(root.overlay(), "移除应用记录？",
                                       "仅移除安装记录；已创建的工作流与知识库会保留，需在对应页面手动删除。", "移除")
        confirm.finished.connect(function (yes) {
            if (yes)
                root.controller.removeRecord(index)
        })
    }
    function offerPersona(title, body) {
        const form = PvaKit.form(root.overlay(), title, [{ kind: "note", label: body }], "启用", "暂不启用")
        form.finished.connect(yes => root.controller.answerPersona(yes === true))
    }

    PvaToast { id: toast; replace: true; duration: 3000 }
    PvaToastView { toast: toast }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.personaOffered.connect(root.offerPersona)
        root.controller.reload()
    }

    actions: [
        DudIconButton {
            objectName: "appMarketImport"
            iconName: "file_download"
            tooltip: "导入应用包"
            enabled: !root.controller.loading && !root.controller.busy
            onTapped: root.importPackage()
        },
        PvaRefreshAction {
            objectName: "appMarketRefresh"
            enabled: !root.controller.loading && !root.controller.busy
            onTriggered: root.controller.reload()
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
                width: scroll.availableWidth
                spacing: 8
                PvaCard {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.bottomMargin: 0
                    RowLayout {
                        width: parent.width
                        spacing: 12
                        PvaIcon { name: "storefront"; size: 28; color: Pva.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            PvaText { Layout.fillWidth: true; text: "行业工作站模板"; textStyle: Pva.h2 }
                            PvaText {
                                Layout.fillWidth: true
                                textStyle: Pva.sub
                                text: "应用包 = 人格 + 工作流 + 知识库模板 + 权限建议 + 模型组合。\n安装后可在对应页面继续编辑；权限建议不会自动放宽。"
                            }
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: "内置模板（" + root.controller.templates.length + "）"
                }
                Repeater {
                    model: root.controller.templates
                    delegate: PvaCard {
                        id: tile
                        required property var modelData
                        required property int index
                        objectName: "appTemplate_" + index
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        accessibleName: tile.modelData.name
                        ColumnLayout {
                            width: parent.width
                            spacing: 6
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10
                                PvaIcon { name: "apps"; size: 24; color: Pva.primary }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    PvaText { Layout.fillWidth: true; text: tile.modelData.name; textStyle: Pva.h2 }
                                    PvaText { Layout.fillWidth: true; text: tile.modelData.meta; textStyle: Pva.caption }
                                }
                                PvaButton {
                                    objectName: "appInstall_" + tile.index
                                    label: "安装"
                                    filled: true
                                    Accessible.name: "安装 " + tile.modelData.name
                                    onTapped: {
                                        if (!root.controller.busy)
                                            root.install(tile.index)
                                    }
                                }
                            }
                            PvaText { Layout.fillWidth: true; text: tile.modelData.description; textStyle: Pva.body }
                            Flow {
                                Layout.fillWidth: true
                                spacing: 6
                                visible: tile.modelData.tags.length > 0
                                Repeater {
                                    model: tile.modelData.tags
                                    delegate: PvaTag {
                                        required property string modelData
                                        text: modelData
                                    }
                                }
                            }
                            PvaText {
                                Layout.fillWidth: true
                                visible: text.length > 0
                                text: tile.modelData.permissions
                                textStyle: Pva.caption
                            }
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    title: "已安装（" + root.controller.installed.length + "）"
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: root.controller.installed.length === 0
                    accessibleName: "还没有安装应用"
                    PvaEmpty { text: "还没有安装应用"; icon: "inventory_2" }
                }
                Repeater {
                    model: root.controller.installed
                    delegate: PvaCard {
                        id: row
                        required property var modelData
                        required property int index
                        objectName: "appInstalled_" + index
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        accessibleName: row.modelData.name
                        RowLayout {
                            width: parent.width
                            spacing: 10
                            PvaIcon { name: "inventory_2"; size: 22; color: Pva.primary }
                            ColumnLayout {
                                Layout.fillWidth: true
                                PvaText { Layout.fillWidth: true; text: row.modelData.name; textStyle: Pva.h2 }
                                PvaText { Layout.fillWidth: true; text: row.modelData.meta; textStyle: Pva.caption }
                            }
                            DudIconButton {
                                objectName: "appExport_" + row.index
                                iconName: "content_copy"
                                tooltip: "导出 JSON"
                                Accessible.name: "导出 JSON " + row.modelData.name
                                onTapped: root.controller.exportRecord(row.index)
                            }
                            DudIconButton {
                                objectName: "appRemove_" + row.index
                                iconName: "delete"
                                tooltip: "移除记录"
                                Accessible.name: "移除记录 " + row.modelData.name
                                onTapped: root.remove(row.index)
                            }
                        }
                    }
                }
                Item { Layout.preferredHeight: 16 }
            }
        }
    }
}
