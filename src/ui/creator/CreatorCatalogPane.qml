pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Creator

// "本地 catalog": one row per saved manifest; a tap asks to select it.
PvaCard {
    id: pane
    required property CreatorPageController controller
    signal picked(string id)
    insets: 10
    ColumnLayout {
        width: parent.width
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            PvaText {
                Layout.fillWidth: true
                text: "本地 catalog"
                textStyle: Pva.h2
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            PvaTag {
                text: String(pane.controller.catalog.length)
                tint: Pva.textDim
            }
        }
        PvaEmpty {
            Layout.fillWidth: true
            visible: pane.controller.catalog.length === 0
            icon: "extension"
            text: "还没有 Creator 插件，先用「导入」或编辑 JSON 保存"
        }
        Repeater {
            model: pane.controller.catalog
            delegate: Tappable {
                id: row
                required property var modelData
                Layout.fillWidth: true
                objectName: "creatorRow_" + row.modelData.id
                text: row.modelData.title
                Accessible.description: row.modelData.line
                radius: 10
                padding: 8
                onTapped: pane.picked(row.modelData.id)
                background: Rectangle {
                    radius: 10
                    color: row.modelData.selected ? Qt.rgba(Pva.primary.r, Pva.primary.g, Pva.primary.b, 0.08) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    PvaIcon {
                        Layout.alignment: Qt.AlignTop
                        name: row.modelData.active ? "play_circle" : "extension"
                        size: 20
                        color: row.modelData.active ? Pva.green : Pva.textDim
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        PvaText {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            wrapMode: Text.NoWrap
                        }
                        PvaText {
                            Layout.fillWidth: true
                            text: row.modelData.line
                            textStyle: Pva.caption
                            elide: Text.ElideRight
                            wrapMode: Text.NoWrap
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 4
                            PvaTag {
                                visible: row.modelData.active
                                text: row.modelData.activeTag
                                tint: Pva.green
                            }
                            PvaTag {
                                visible: row.modelData.permissions.length > 0
                                text: row.modelData.permissions
                                tint: Pva.textDim
                            }
                        }
                    }
                }
            }
        }
    }
}
