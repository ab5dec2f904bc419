import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Works

// "我的作品" with a work's files, its web page and a file's preview stacked over it. Each sub-page's
// controller goes when its view is popped.
FocusScope {
    id: root
    objectName: "worksPage"
    property WorksPageController controller
    property bool closable: true
    readonly property alias stack: stack
    signal closeRequested()

    function push(component, subController) {
        const page = stack.push(component, { controller: subController })
        // Once the page has left the stack (its transition done), so no binding reads a gone one;
        // also while the whole page goes, when `root` may be gone already.
        page.StackView.removed.connect(function () {
            if (root && root.controller)
                root.controller.dispose(subController)
        })
        return page
    }
    function open(index) {
        // The controller answers with a plain map, {page, controller}, whose fields Qt 6.4's qmllint
        // cannot know.
        const opened = root.controller.open(index)
        if (opened.page === "files") // qmllint disable type
            return push(filesPage, opened.controller)
        if (opened.page === "web")
            return push(webPage, opened.controller)
        return null
    }
    function preview(path) {
        return push(previewPage, root.controller.preview(path))
    }
    Component.onCompleted: {
        if (root.controller)
            root.controller.rescan()
    }

    PvaToast { id: toast; replace: true; duration: 4000 }
    Connections {
        target: root.controller
        function onToast(text, error) { toast.show(text, error) }
    }
    // The sub-pages are components a StackView cannot make bound on Qt 6.4 ("outside its creation
    // context"), so this file stays unbound and they, the list's header and its delegate read its names so.
    // qmllint disable unqualified
    Component {
        id: filesPage
        WorkFilesPage {
            closable: true
            onCloseRequested: stack.pop(undefined)
            onPreviewRequested: path => root.preview(path)
        }
    }
    Component {
        id: webPage
        WorkWebPage {
            closable: true
            onCloseRequested: stack.pop(undefined)
        }
    }
    Component {
        id: previewPage
        FilePreviewPage {
            closable: true
            onCloseRequested: stack.pop(undefined)
        }
    }
    // qmllint enable unqualified

    PvaPageStack {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: PvaPage {
            title: "我的作品"
            closable: root.closable
            onCloseRequested: root.closeRequested()
            actions: [
                PvaRefreshAction {
                    objectName: "worksRescan"
                    tooltip: "重新扫描"
                    enabled: !root.controller.loading
                    onTriggered: root.controller.rescan()
                }
            ]
            ListView {
                id: list
                objectName: "worksList"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                clip: true
                spacing: 10
                boundsBehavior: Flickable.DragAndOvershootBounds
                // Pulled down past its top: scan again, even while a scan runs.
                onDragEnded: {
                    if (list.contentY < list.originY - 64)
                        root.controller.rescan()
                }
                model: root.controller.body === "list" ? root.controller.works : []
                // qmllint disable unqualified
                header: ColumnLayout {
                    width: list.width
                    spacing: 10
                    ProgressRing {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 80
                        width: 22
                        height: 22
                        color: Pva.primary
                        visible: root.controller.body === "loading"
                    }
                    PvaCard {
                        objectName: "worksEmpty"
                        Layout.fillWidth: true
                        visible: root.controller.body === "empty" || root.controller.body === "error"
                        accessibleName: root.controller.body === "error" ? root.controller.error : "还没有作品"
                        PvaEmpty {
                            width: parent.width
                            icon: "folder"
                            text: root.controller.body === "error" ? root.controller.error
                                : "还没有作品\n让 Agent 在工作区里产出网页 / App / 脚本后回来看看"
                        }
                    }
                    PvaText {
                        objectName: "worksSummary"
                        Layout.fillWidth: true
                        visible: root.controller.body === "list"
                        text: root.controller.summary
                        textStyle: Pva.caption
                    }
                }
                delegate: WorkTile {
                    id: tile
                    required property var modelData
                    required property int index
                    width: list.width
                    work: tile.modelData
                    onTapped: root.open(tile.index)
                }
                // qmllint enable unqualified
            }
        }
    }
    PvaToastView { toast: toast }
}
