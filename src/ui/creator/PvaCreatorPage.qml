pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Creator

// "创造模式": the user's manifest plug-ins, written, checked, saved, switched on and off, deleted,
// exported, imported and test-run.
PvaPage {
    id: root
    objectName: "creatorPage"
    property CreatorPageController controller
    readonly property bool wide: width >= 980
    title: "创造模式"
    closable: true

    function overlay() {
        return root.Window.window ? root.Window.window.contentItem : root
    }
    // A tap on a row: editor text not saved yet is replaced only after the user agrees.
    function select(id) {
        if (!root.controller.wouldDropEdits(id)) {
            root.controller.select(id)
            return null
        }
        const confirm = PvaKit.confirm(root, "放弃未保存的修改？", "编辑器里的 manifest 还没有保存，切换插件会丢弃这些修改。", "放弃")
        confirm.finished.connect(function (yes) {
            if (yes === true && root.controller)
                root.controller.select(id)
        })
        return confirm
    }
    function activate() {
        const d = root.controller.activationDialog()
        if (d["title"] === undefined)
            return null
        const confirm = PvaKit.confirm(root, d["title"], d["body"], "确认激活")
        confirm.finished.connect(function (yes) {
            if (yes === true && root.controller)
                root.controller.activate()
        })
        return confirm
    }
    function remove() {
        const d = root.controller.deleteDialog()
        if (d["title"] === undefined)
            return null
        const confirm = PvaKit.confirm(root, d["title"], d["body"], "删除")
        confirm.finished.connect(function (yes) {
            if (yes === true && root.controller)
                root.controller.remove()
        })
        return confirm
    }
    function importManifest() {
        const dialog = textDialog.createObject(root.overlay(), { title: "导入插件 manifest", editable: true }) as CreatorTextDialog
        dialog.finished.connect(function (text) {
            if (text === undefined || !root.controller)
                return
            if (!root.controller.hasUnsavedText()) {
                root.controller.importText(text)
                return
            }
            const confirm = PvaKit.confirm(root, "放弃未保存的修改？", "导入会用粘贴的 manifest 替换编辑器里还没有保存的内容。", "导入")
            confirm.finished.connect(function (yes) {
                if (yes === true && root.controller)
                    root.controller.importText(text)
            })
        })
        dialog.open()
        return dialog
    }
    function showExport(title, json) {
        const dialog = textDialog.createObject(root.overlay(), { title: title, text: json }) as CreatorTextDialog
        dialog.finished.connect(function (text) {
            if (text !== undefined && root.controller)
                root.controller.copyToClipboard(text)
        })
        dialog.open()
        return dialog
    }

    Component {
        id: textDialog
        CreatorTextDialog {}
    }
    PvaToast { id: toast; duration: 4000 }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.exportReady.connect(root.showExport)
        root.controller.start()
    }

    actions: [
        DudIconButton {
            objectName: "creatorRefresh"
            iconName: "refresh"
            tooltip: "刷新 catalog"
            enabled: !root.controller.loading && !root.controller.busy
            onTapped: root.controller.refresh()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            visible: root.controller.notice.length > 0
            implicitHeight: noticeRow.implicitHeight + 16
            color: Qt.rgba(Pva.red.r, Pva.red.g, Pva.red.b, 0.08)
            RowLayout {
                id: noticeRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                PvaIcon { name: "warning_amber"; size: 18; color: Pva.red }
                PvaText {
                    objectName: "creatorNotice"
                    Layout.fillWidth: true
                    text: root.controller.notice
                    textStyle: Pva.sub
                    color: Pva.red
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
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
                GridLayout {
                    width: scroll.availableWidth - 32
                    x: 16
                    y: 12
                    columns: root.wide ? 3 : 1
                    columnSpacing: 12
                    rowSpacing: 12
                    CreatorCatalogPane {
                        Layout.preferredWidth: root.wide ? 250 : -1
                        Layout.fillWidth: !root.wide
                        Layout.alignment: Qt.AlignTop
                        controller: root.controller
                        onPicked: id => root.select(id)
                    }
                    CreatorEditorPane {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        controller: root.controller
                        onActivateAsked: root.activate()
                        onRemoveAsked: root.remove()
                        onImportAsked: root.importManifest()
                    }
                    CreatorResultPane {
                        Layout.preferredWidth: root.wide ? 310 : -1
                        Layout.fillWidth: !root.wide
                        Layout.alignment: Qt.AlignTop
                        Layout.bottomMargin: 24
                        controller: root.controller
                    }
                }
            }
        }
    }
    PvaToastView { toast: toast }
}
