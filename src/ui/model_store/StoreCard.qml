pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// One entry of the store: a hub repository (tappable, opens its files) or a downloaded file.
PvaCard {
    id: card
    required property var item
    readonly property color tone: card.item.category === "文生图" ? Pva.purple
                                : card.item.category === "视觉多模态" ? Pva.cyan
                                : card.item.category === "语音合成" ? Pva.gold
                                : card.item.category === "文本生成" ? Pva.primary : Pva.textSub
    tappable: card.item.remote
    accessibleName: card.item.title

    ColumnLayout {
        width: parent.width
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                Layout.alignment: Qt.AlignTop
                radius: 11
                color: Qt.rgba(card.tone.r, card.tone.g, card.tone.b, 0.12)
                PvaIcon { anchors.centerIn: parent; name: "auto_awesome"; color: card.tone; size: 20 }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                PvaText { Layout.fillWidth: true; text: card.item.title; font.weight: Font.Medium; elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                PvaText {
                    Layout.fillWidth: true
                    visible: card.item.subtitle.length > 0
                    text: card.item.subtitle
                    textStyle: Pva.caption
                    color: Pva.textDim
                    elide: Text.ElideRight
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    PvaTag { visible: card.item.gguf; text: "GGUF"; tint: Pva.green }
                    PvaTag { text: card.item.category; tint: card.tone }
                    Repeater {
                        model: card.item.tags
                        delegate: PvaTag {
                            required property string modelData
                            text: modelData
                            tint: Pva.textSub
                        }
                    }
                    PvaTag { visible: card.item.remote; text: "魔搭在线"; tint: Pva.textSub }
                }
            }
            Row {
                Layout.alignment: Qt.AlignVCenter
                spacing: 2
                visible: card.item.remote
                PvaText { text: card.item.trailing; textStyle: Pva.caption; color: Pva.textDim; anchors.verticalCenter: parent.verticalCenter }
                PvaIcon { name: "chevron_right"; color: Pva.textDim; anchors.verticalCenter: parent.verticalCenter }
            }
            PvaTag { visible: card.item.downloaded; text: "已下载"; tint: Pva.green }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            PvaIcon { name: "person"; size: 14; color: Pva.textDim }
            PvaText { Layout.fillWidth: true; text: card.item.owner; textStyle: Pva.sub; elide: Text.ElideRight }
            PvaIcon { name: card.item.remote ? "download" : "sd_storage"; size: 14; color: Pva.textDim }
            PvaText { text: card.item.remote ? card.item.downloads + " 次下载" : card.item.size; textStyle: Pva.sub }
        }
    }
}
