pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Graph

// A graph node's details: its name and degree, the keywords it co-occurs with, up to five chat
// excerpts that mention it and the web links found in them, each with a copy button.
Item {
    id: sheet
    objectName: "nodeSheet"
    property NodeDetailController controller

    PvaToast { id: toast; duration: 4000 }
    Component.onCompleted: if (sheet.controller) sheet.controller.toast.connect(toast.show)

    Flickable {
        anchors.fill: parent
        anchors.margins: 16
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                PvaText {
                    objectName: "nodeName"
                    Layout.fillWidth: true
                    text: sheet.controller.name
                    textStyle: Pva.h2
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
                PvaTag { text: "度数 " + sheet.controller.degree; tint: Pva.cyan }
            }
            PvaText {
                text: "关联实体（" + sheet.controller.neighbours.length + "）"
                font.weight: Font.DemiBold
            }
            Flow {
                Layout.fillWidth: true
                spacing: 6
                visible: sheet.controller.neighbours.length > 0
                Repeater {
                    model: sheet.controller.neighbours
                    PvaTag {
                        required property string modelData
                        text: modelData
                        tint: Pva.purple
                    }
                }
            }
            PvaText {
                visible: sheet.controller.neighbours.length === 0
                text: "暂无共现关联词"
                textStyle: Pva.sub
            }
            PvaText {
                text: "对话摘录（真实检索，最多 5 条）"
                font.weight: Font.DemiBold
            }
            ProgressRing {
                width: 22
                height: 22
                color: Pva.primary
                visible: sheet.controller.loading
            }
            PvaText {
                objectName: "nodeExcerptState"
                Layout.fillWidth: true
                visible: !sheet.controller.loading && (sheet.controller.error !== "" || sheet.controller.excerpts.length === 0)
                wrapMode: Text.Wrap
                textStyle: Pva.sub
                text: sheet.controller.error !== "" ? "摘录检索失败：" + sheet.controller.error
                    : "没有找到包含「" + sheet.controller.name + "」的对话记录"
            }
            Repeater {
                model: sheet.controller.loading || sheet.controller.error !== "" ? [] : sheet.controller.excerpts
                Rectangle {
                    id: excerptBox
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: excerptColumn.implicitHeight + 16
                    radius: 8
                    color: Pva.bgSoft
                    Accessible.role: Accessible.StaticText
                    Accessible.name: excerptBox.modelData.text
                    ColumnLayout {
                        id: excerptColumn
                        x: 8
                        y: 8
                        width: parent.width - 16
                        spacing: 4
                        PvaText {
                            text: excerptBox.modelData.day + " · " + excerptBox.modelData.role
                            font.pixelSize: 11
                            color: Pva.textDim
                        }
                        PvaText {
                            Layout.fillWidth: true
                            text: excerptBox.modelData.text
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                            maximumLineCount: 4
                            elide: Text.ElideRight
                        }
                    }
                }
            }
            PvaText {
                visible: sheet.controller.links.length > 0
                text: "来源链接"
                font.weight: Font.DemiBold
            }
            Repeater {
                model: sheet.controller.links
                RowLayout {
                    id: linkRow
                    required property string modelData
                    Layout.fillWidth: true
                    PvaText {
                        Layout.fillWidth: true
                        text: linkRow.modelData
                        color: Pva.primary
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    DudIconButton {
                        iconName: "content_copy"
                        tooltip: "复制链接"
                        onTapped: sheet.controller.copyUrl(linkRow.modelData)
                    }
                }
            }
        }
    }
}
