import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Model3D

// "3D 建模": the backend's current mesh in a turning view, its statistics, the generators and the
// exports; the page action imports a model file from the sandbox folder.
PvaPage {
    id: root
    objectName: "model3dPage"
    property Model3dPageController controller
    title: "3D 建模"
    closable: true

    function importModel() {
        const prompt = PvaKit.prompt(root, "导入模型", "沙箱内相对路径，如 models3d/lamp.obj", "", "导入")
        prompt.finished.connect(function (text) {
            if (text !== undefined && root.controller)
                root.controller.importModel(text)
        })
        return prompt
    }

    PvaToast { id: toast; duration: 4000 }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.start()
    }

    actions: [
        DudIconButton {
            objectName: "model3dImport"
            iconName: "file_upload"
            tooltip: "导入 OBJ / STL / PLY"
            enabled: !root.controller.busy
            onTapped: root.importModel()
        }
    ]

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: scroll.availableWidth
            spacing: 8

            PvaCard {
                id: viewCard
                Layout.fillWidth: true
                // A wide window would make the square-ish card taller than the window.
                Layout.maximumWidth: 640
                Layout.alignment: Qt.AlignHCenter
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                insets: 0
                implicitHeight: width / 1.15
                // One child the card's size: the card sizes itself by its children, so nothing in it
                // may be placed by the card's own height.
                Item {
                    width: viewCard.width
                    height: viewCard.height
                    MeshView {
                        id: meshView
                        objectName: "model3dView"
                        anchors.fill: parent
                        geometry: root.controller.geometry
                        pitch: root.controller.pitch
                        yaw: root.controller.yaw
                        zoom: root.controller.zoom
                        edgeColor: Pva.primary
                        fillColor: Pva.primaryDeep
                        DragHandler {
                            id: drag
                            target: null
                            property point last
                            onActiveChanged: drag.last = drag.centroid.position
                            onCentroidChanged: {
                                if (!drag.active)
                                    return
                                const p = drag.centroid.position
                                root.controller.drag(p.x - drag.last.x, p.y - drag.last.y)
                                drag.last = p
                            }
                        }
                        PinchHandler {
                            id: pinch
                            target: null
                            onActiveScaleChanged: {
                                if (pinch.active)
                                    root.controller.pinch(pinch.activeScale)
                            }
                        }
                        WheelHandler {
                            onWheel: event => root.controller.pinch(1 + event.angleDelta.y / 1200)
                        }
                    }
                    PvaText {
                        anchors.centerIn: parent
                        visible: !root.controller.hasMesh
                        text: root.controller.emptyCaption
                        textStyle: Pva.sub
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Row {
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 6
                        spacing: 6
                        Model3dChip {
                            objectName: "model3dAutoRotate"
                            iconName: root.controller.autoRotate ? "pause" : "play_arrow"
                            label: root.controller.autoRotate ? "暂停旋转" : "自动旋转"
                            onTapped: root.controller.toggleAutoRotate()
                        }
                        Model3dChip {
                            objectName: "model3dReset"
                            iconName: "center_focus_strong"
                            label: "重置视角"
                            onTapped: root.controller.resetView()
                        }
                    }
                }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.error.length > 0
                accessibleName: root.controller.error
                PvaText {
                    objectName: "model3dError"
                    width: parent.width
                    text: root.controller.error
                    textStyle: Pva.sub
                    color: Pva.red
                }
            }

            PvaGroupTitle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                title: "模型"
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        PvaText {
                            objectName: "model3dName"
                            Layout.fillWidth: true
                            text: root.controller.name.length > 0 ? root.controller.name : "未载入"
                            textStyle: Pva.h2
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        PvaTag {
                            visible: root.controller.format.length > 0
                            text: root.controller.format
                        }
                    }
                    Repeater {
                        model: root.controller.statsLines
                        delegate: Text {
                            id: line
                            required property string modelData
                            Layout.fillWidth: true
                            text: line.modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Pva.textDim
                            font.pixelSize: 11
                            font.weight: Font.Normal
                            lineHeight: 1.4
                            lineHeightMode: Text.ProportionalHeight
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }

            PvaGroupTitle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                title: "生成与导出"
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                insets: 4
                Column {
                    width: parent.width
                    PvaIconTile {
                        objectName: "model3dDeer"
                        tappable: true
                        iconName: "pets"
                        iconBg: Pva.iconPurpleBg
                        iconColor: Pva.iconPurple
                        title: "低模鹿（品牌形象）"
                        subtitle: "按项目鹿 logo 程序化生成的真实网格，可导出继续加工"
                        onTapped: root.controller.loadPrimitive("deer")
                    }
                    PvaTileDivider { width: parent.width }
                    PvaIconTile {
                        objectName: "model3dCube"
                        tappable: true
                        iconName: "check_box_outline_blank"
                        title: "立方体"
                        subtitle: "单位立方体（1×1×1），用于验证缩放与导出链路"
                        onTapped: root.controller.loadPrimitive("cube")
                    }
                    PvaTileDivider { width: parent.width }
                    PvaIconTile {
                        objectName: "model3dExportObj"
                        tappable: true
                        iconName: "save_alt"
                        iconBg: Pva.iconCyanBg
                        iconColor: Pva.iconCyan
                        title: "导出 OBJ"
                        subtitle: "写入沙箱 models3d/，可直接给切片或渲染工具"
                        onTapped: root.controller.exportAs("obj")
                    }
                    PvaTileDivider { width: parent.width }
                    PvaIconTile {
                        objectName: "model3dExportStl"
                        tappable: true
                        iconName: "print"
                        iconBg: Pva.iconCyanBg
                        iconColor: Pva.iconCyan
                        title: "导出二进制 STL"
                        subtitle: "50 字节/面，保留法向，通用 3D 打印格式"
                        onTapped: root.controller.exportAs("stl")
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 16
                text: "拖拽旋转、双指缩放；「导入」支持 OBJ / STL（ASCII+二进制）/ PLY（ASCII）。所有数值由网格真算，导出文件真实写进沙箱目录。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Pva.textDim
                font.pixelSize: 11
                lineHeight: 1.4
                lineHeightMode: Text.ProportionalHeight
            }
        }
    }
    PvaToastView { toast: toast }
}
