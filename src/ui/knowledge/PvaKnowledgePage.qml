pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Knowledge

// "私有知识库": the libraries and their switches, the search across them, and the open library's
// documents, ingestion and snapshots. Deleting and restoring ask first.
PvaPage {
    id: root
    objectName: "knowledgePage"
    property KnowledgePageController controller
    // How files are picked: a component whose object has `selectedFiles`, the signals `accepted`
    // and `rejected`, and `open()`. Tests hand in their own.
    property Component filePicker: Component {
        FileDialog {
            title: "选择文件"
            fileMode: FileDialog.OpenFiles
            currentFolder: root.controller ? root.controller.documentsFolder : ""
        }
    }
    title: "私有知识库"

    function ask(d, action, onYes) {
        const dialog = PvaKit.confirm(root, d.title, d.body, action)
        dialog.finished.connect(function (yes) {
            if (yes && root.controller)
                onYes()
        })
    }
    function form(title, fields, confirmLabel, onValues) {
        const dialog = PvaKit.form(root, title, fields, confirmLabel)
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true && root.controller)
                onValues(dialog.values)
        })
    }
    function createLibrary() {
        root.form("新建知识库", [
            { key: "name", label: "名称", hint: "名称，例如：产品手册" },
            { key: "description", label: "用途说明", hint: "用途说明（可选）" },
            { key: "note", label: "每个库独立存储、独立检索；可绑定人格或为不同项目隔离。", kind: "note" }
        ], "创建", values => root.controller.createLibrary(values.name, values.description))
    }
    function pickFiles() {
        const picker = root.filePicker.createObject(root)
        picker.accepted.connect(function () {
            const files = []
            for (let i = 0; i < picker.selectedFiles.length; ++i)
                files.push(String(picker.selectedFiles[i]))
            if (root.controller)
                root.controller.ingestFiles(files)
            picker.destroy()
        })
        picker.rejected.connect(function () { picker.destroy() })
        picker.open()
    }
    function pasteText() {
        root.form("粘贴文本入库", [
            { key: "title", label: "文档标题", hint: "文档标题" },
            { key: "text", label: "正文", kind: "multiline", hint: "粘贴 Markdown / 纯文本 / 代码片段…" }
        ], "入库", values => root.controller.ingestText(values.title, values.text))
    }
    function fetchPage() {
        root.form("抓取网页入库", [
            { key: "url", label: "网页地址", hint: "https://example.com/article" }
        ], "抓取", values => root.controller.ingestUrl(values.url))
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.load()
    }

    actions: [
        DudIconButton {
            objectName: "knowledgeAdd"
            iconName: "add"
            tooltip: "新建知识库"
            enabled: !root.controller.loading
            onTapped: root.createLibrary()
        },
        PvaRefreshAction {
            objectName: "knowledgeRefresh"
            enabled: !root.controller.loading
            onTriggered: root.controller.load()
        }
    ]

    PvaToast { id: toast; duration: 3000 }

    ProgressRing {
        anchors.centerIn: parent
        width: 20
        height: 20
        visible: root.controller.loading
    }
    ScrollView {
        anchors.fill: parent
        visible: !root.controller.loading
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        TextField {
                            id: query
                            objectName: "knowledgeQuery"
                            Layout.fillWidth: true
                            placeholderText: "检索知识库（本地 BM25，返回真实命中与出处）"
                            Accessible.name: "检索知识库"
                            onAccepted: root.controller.search(text)
                        }
                        DudIconButton {
                            objectName: "knowledgeSearch"
                            iconName: "search"
                            tooltip: "检索"
                            onTapped: root.controller.search(query.text)
                        }
                    }
                    PvaText {
                        objectName: "knowledgeHits"
                        Layout.fillWidth: true
                        visible: root.controller.hits.length > 0
                        text: root.controller.hitsTitle
                        textStyle: Pva.sub
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Repeater {
                        model: root.controller.hits
                        delegate: ColumnLayout {
                            id: hit
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 2
                            PvaText {
                                Layout.fillWidth: true
                                text: hit.modelData.heading
                                font.bold: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            PvaText { Layout.fillWidth: true; text: hit.modelData.snippet; textStyle: Pva.sub }
                        }
                    }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: root.controller.librariesTitle }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.libraries.length === 0
                PvaEmpty { width: parent.width; icon: "menu_book"; text: "还没有知识库\n点右上角 + 新建，再导入文档 / 网页 / 粘贴文本" }
            }
            Repeater {
                model: root.controller.libraries
                delegate: PvaCard {
                    id: library
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 8
                        PvaIconTile {
                            objectName: "libraryOpen_" + library.index
                            Layout.fillWidth: true
                            tappable: true
                            iconName: "menu_book"
                            title: library.modelData.name
                            subtitle: library.modelData.subtitle
                            showChevron: false
                            text: "打开 " + library.modelData.name
                            onTapped: root.controller.open(library.index)
                        }
                        Switch {
                            objectName: "libraryEnabled_" + library.index
                            checked: library.modelData.enabled
                            Accessible.name: "启用 " + library.modelData.name
                            onToggled: root.controller.toggle(library.index, checked)
                        }
                        DudIconButton {
                            objectName: "libraryDelete_" + library.index
                            iconName: "delete"
                            color: Pva.red
                            tooltip: "删除 " + library.modelData.name
                            onTapped: root.ask(root.controller.deleteLibraryDialog(library.index), "删除",
                                               () => root.controller.deleteLibrary(library.index))
                        }
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.openTitle.length > 0
                spacing: 12
                PvaGroupTitle {
                    Layout.fillWidth: true
                    title: root.controller.openTitle
                    trailing: PvaTextButton {
                        objectName: "knowledgeSnapshot"
                        label: "保存快照"
                        onTapped: root.controller.snapshot()
                    }
                }
                PvaCard {
                    Layout.fillWidth: true
                    Flow {
                        width: parent.width
                        spacing: 8
                        PvaButton { objectName: "ingestFiles"; filled: true; label: "选择文件"; iconName: "upload_file"; onTapped: root.pickFiles() }
                        PvaButton { objectName: "ingestText"; label: "粘贴文本"; iconName: "content_paste"; onTapped: root.pasteText() }
                        PvaButton { objectName: "ingestUrl"; label: "抓取网页"; iconName: "public"; onTapped: root.fetchPage() }
                    }
                }
                PvaCard {
                    Layout.fillWidth: true
                    visible: root.controller.documents.length === 0
                    PvaEmpty { width: parent.width; icon: "description"; text: "这个库还没有文档" }
                }
                Repeater {
                    model: root.controller.documents
                    delegate: PvaCard {
                        id: doc
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        RowLayout {
                            width: parent.width
                            spacing: 10
                            PvaIcon { name: "description"; color: Pva.textSub }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                PvaText { Layout.fillWidth: true; text: doc.modelData.name }
                                PvaText { Layout.fillWidth: true; text: doc.modelData.subtitle; textStyle: Pva.sub; color: Pva.textDim }
                            }
                            DudIconButton {
                                objectName: "docDelete_" + doc.index
                                iconName: "delete"
                                color: Pva.red
                                tooltip: "删除文档 " + doc.modelData.name
                                onTapped: root.ask(root.controller.deleteDocDialog(doc.index), "删除",
                                                   () => root.controller.deleteDoc(doc.index))
                            }
                        }
                    }
                }
                PvaGroupTitle { Layout.fillWidth: true; visible: root.controller.snapshots.length > 0; title: "版本快照" }
                Repeater {
                    model: root.controller.snapshots
                    delegate: RowLayout {
                        id: snap
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 10
                        PvaIcon { name: "history"; color: Pva.textSub }
                        PvaText { Layout.fillWidth: true; text: snap.modelData.text; textStyle: Pva.sub }
                        PvaTextButton {
                            objectName: "snapshotRestore_" + snap.index
                            label: "恢复"
                            text: "恢复 " + snap.modelData.text
                            onTapped: root.ask(root.controller.restoreDialog(snap.index), "恢复",
                                               () => root.controller.restore(snap.index))
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true; implicitHeight: 72 }
        }
    }
    PvaToastView { toast: toast }
}
