import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.ModelStore
import Pavlune.PageHost

// The model store "模型商店": the hub search, the recommendation card, the category filter, and
// the hub's repositories followed by the downloaded files. A hub card opens its files sheet.
PvaPage {
    id: root
    objectName: "storePage"
    property StorePageController controller
    // The controller of the files sheet on screen, which the sheet's content reads; it goes (null)
    // when the sheet has closed and the controller is disposed.
    property FilesSheetController sheetController: null
    property var openSheet: null
    title: "模型商店"

    function openFiles(id) {
        const sheetController = root.controller.openFiles(id, root) as FilesSheetController
        if (!sheetController)
            return
        root.sheetController = sheetController
        const sheet = PvaKit.sheet(root, filesSheet, { min: 0.3, initial: 0.65, max: 0.95 })
        root.openSheet = sheet
        sheet.finished.connect(function () {
            if (root)
                root.openSheet = null
        })
    }

    // A query the page sets itself (a recommendation) shows in the field without a new search.
    function showQuery() {
        if (search.text !== root.controller.query)
            search.text = root.controller.query
    }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.queryChanged.connect(root.showQuery)
        root.controller.start()
    }

    // The sheet's loader makes the files sheet outside this file's creation context, where a bound
    // component cannot be made on Qt 6.4, so this file stays unbound and its components read its
    // names so.
    // qmllint disable unqualified
    Component {
        id: filesSheet
        FilesSheet {
            controller: root.sheetController
            onCloseRequested: if (root.openSheet) root.openSheet.close()
            // The controller goes with the sheet, once the sheet's bindings have stopped reading it.
            Component.onDestruction: if (root && root.controller) root.controller.dispose(controller)
        }
    }
    // qmllint enable unqualified

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        PvaSearchField {
            id: search
            objectName: "storeSearch"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            hint: "搜索魔搭模型，例如 qwen"
            onChanged: (text) => { if (text !== root.controller.query) root.controller.queryEdited(text) }
        }
        PvaText {
            objectName: "storeNotice"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: root.controller.notice
            textStyle: Pva.caption
            color: Pva.textDim
            wrapMode: Text.Wrap
        }
        StoreRecommendCard {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            controller: root.controller
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            PvaSegmented {
                objectName: "storeCategories"
                Layout.fillWidth: true
                options: root.controller.categories
                value: root.controller.category
                onChanged: (option) => root.controller.setCategory(option)
            }
            ProgressRing {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                visible: root.controller.loading
                color: Pva.primary
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            PvaEmpty {
                visible: root.controller.body === "loading" || root.controller.body === "empty"
                icon: "storefront"
                text: root.controller.body === "loading" ? "正在加载…" : root.controller.emptyText
            }
            Column {
                objectName: "storeError"
                visible: root.controller.body === "error"
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 10
                PvaIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "wifi_off"; size: 34; color: Pva.textDim }
                PvaText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.controller.onlineError
                    textStyle: Pva.sub
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                PvaButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "重试"
                    iconName: "refresh"
                    onTapped: root.controller.retry()
                }
            }
            ListView {
                id: storeList
                objectName: "storeList"
                anchors.fill: parent
                visible: root.controller.body === "list"
                clip: true
                spacing: 10
                model: root.controller.entries
                section.property: "downloaded"
                // qmllint disable unqualified
                section.delegate: PvaGroupTitle {
                    id: sectionTitle
                    required property string section
                    width: storeList.width - 32
                    x: 16
                    title: sectionTitle.section === "true" ? "本地已下载" : "在线模型 · 魔搭社区"
                }
                delegate: StoreCard {
                    id: entryCard
                    required property var modelData
                    item: entryCard.modelData
                    width: storeList.width - 32
                    x: 16
                    onTapped: root.openFiles(entryCard.modelData.id)
                }
                // qmllint enable unqualified
            }
        }
    }
}
