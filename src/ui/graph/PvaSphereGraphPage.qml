import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Graph

// "知识图谱": the keyword graph of the chat memory on a slowly turning sphere, with the search
// field, the reset-view and reload actions, and the detail sheet of a tapped or found node.
PvaPage {
    id: root
    objectName: "graphPage"
    property GraphPageController controller
    // The controller of the open detail sheet: its content binds to it.
    property NodeDetailController sheetController: null
    title: "知识图谱"
    closable: true
    // The sphere takes the whole window.
    wide: true

    readonly property bool hasGraph: !root.controller.loading && root.controller.nodeCount > 0
    // The sphere turns only while its window shows (the controller also follows the application).
    readonly property bool windowShown: root.Window.window !== null && root.Window.window.visible
                                        && root.Window.window.visibility !== Window.Minimized
    onWindowShownChanged: if (root.controller) root.controller.windowShown = root.windowShown

    function showDetails(index) {
        root.sheetController = root.controller.details(index)
        if (!root.sheetController)
            return
        const sheet = PvaKit.sheet(root, detailSheet, { min: 0.3, initial: 0.55, max: 0.85 })
        const opened = root.sheetController
        sheet.finished.connect(function () { opened.close() })
    }

    PvaToast { id: toast; duration: 4000 }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.windowShown = root.windowShown
        root.controller.toast.connect(toast.show)
        root.controller.detailsRequested.connect(root.showDetails)
        root.controller.load()
    }
    Component {
        id: detailSheet
        // The sheet's loader makes it in this file's context, where the page's id is known.
        NodeDetailSheet { controller: root.sheetController } // qmllint disable unqualified
    }

    actions: [
        PvaTag {
            visible: root.hasGraph
            text: root.controller.nodeCount + " 节点"
            tint: Pva.cyan
        },
        PvaRefreshAction {
            objectName: "graphReload"
            tooltip: "重新拉取图谱"
            enabled: !root.controller.loading
            onTriggered: root.controller.load()
        },
        DudIconButton {
            objectName: "graphReset"
            iconName: "center_focus_strong"
            tooltip: "复位视角"
            onTapped: root.controller.resetView()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        PvaText {
            Layout.fillWidth: true
            text: "拖拽旋转（带惯性）· 双指/滚轮缩放 · 点击节点查看详情"
            textStyle: Pva.sub
            wrapMode: Text.Wrap
        }
        PvaSearchField {
            objectName: "graphSearch"
            Layout.fillWidth: true
            visible: root.hasGraph
            hint: "搜索实体节点，回车定位高亮"
            onSubmitted: text => root.controller.submitSearch(text)
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ProgressRing {
                anchors.centerIn: parent
                width: 30
                height: 30
                color: Pva.primary
                visible: root.controller.loading
            }
            SpherePainter {
                id: sphere
                objectName: "graphSphere"
                anchors.fill: parent
                visible: root.hasGraph
                controller: root.controller
                Accessible.role: Accessible.Graphic
                Accessible.name: "知识图谱球"
                DragHandler {
                    id: drag
                    target: null
                    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchScreen | PointerDevice.Stylus
                    property point last
                    onActiveChanged: {
                        if (active) {
                            last = Qt.point(0, 0)
                            root.controller.beginGesture()
                        } else {
                            root.controller.endGesture()
                        }
                    }
                    onTranslationChanged: {
                        if (!active)
                            return
                        root.controller.dragBy(translation.x - last.x, translation.y - last.y)
                        last = Qt.point(translation.x, translation.y)
                    }
                }
                PinchHandler {
                    target: null
                    onActiveChanged: active ? root.controller.beginGesture() : root.controller.endGesture()
                    onActiveScaleChanged: if (active) root.controller.pinchTo(activeScale)
                }
                WheelHandler {
                    onWheel: event => root.controller.wheel(-event.angleDelta.y)
                }
                TapHandler {
                    onTapped: eventPoint => sphere.tap(eventPoint.position.x, eventPoint.position.y)
                }
            }
            PvaEmpty {
                anchors.centerIn: parent
                visible: !root.controller.loading && root.controller.nodeCount === 0
                icon: "account_tree"
                text: "还没有对话记录，聊几句就会生成知识图谱"
            }
            PvaButton {
                objectName: "graphEmptyRefresh"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.verticalCenter
                anchors.topMargin: 60
                visible: !root.controller.loading && root.controller.nodeCount === 0
                label: "刷新"
                iconName: "refresh"
                onTapped: root.controller.load()
            }
        }
        PvaCard {
            Layout.fillWidth: true
            visible: root.controller.error !== ""
            accessibleName: "图谱数据获取失败：" + root.controller.error
            RowLayout {
                width: parent.width
                spacing: 10
                PvaIcon { name: "error_outline"; color: Pva.red; size: 20 }
                PvaText {
                    Layout.fillWidth: true
                    text: "图谱数据获取失败：" + root.controller.error
                    wrapMode: Text.Wrap
                }
                PvaButton {
                    objectName: "graphRetry"
                    label: "重试"
                    visible: !root.controller.loading
                    onTapped: root.controller.load()
                }
            }
        }
    }
}
