import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// One file of "models": a knowledge pack or a weight file, with its actions.
PvaCard {
    id: card
    required property var entry
    property bool benchBlocked: false
    signal detail()
    signal rename()
    signal remove()
    signal split()
    signal bench()
    accessibleName: card.entry.name

    ColumnLayout {
        width: parent.width
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 11
                color: card.entry.knowledge ? Pva.iconGoldBg : Pva.iconPurpleBg
                PvaIcon {
                    anchors.centerIn: parent
                    name: card.entry.knowledge ? "menu_book" : "psychology"
                    color: card.entry.knowledge ? Pva.iconGold : Pva.iconPurple
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    PvaText { Layout.fillWidth: true; text: card.entry.name; font.pixelSize: 14; font.weight: Font.Medium; elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                    PvaTag { visible: card.entry.knowledge; text: "知识蒸馏包"; tint: Pva.purple }
                }
                PvaText { Layout.fillWidth: true; text: card.entry.path; font.pixelSize: 11; color: Pva.textDim; elide: Text.ElideRight }
            }
            PvaTag { text: card.entry.size; tint: Pva.textSub }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            PvaButton { label: "详情"; iconName: "info"; onTapped: card.detail() }
            PvaButton { label: "重命名"; iconName: "drive_file_rename_outline"; onTapped: card.rename() }
            PvaButton { visible: !card.entry.knowledge; label: "切割"; iconName: "content_cut"; onTapped: card.split() }
            PvaButton {
                visible: !card.entry.knowledge
                label: card.entry.benching ? "跑分中…" : "跑分"
                iconName: "speed"
                enabled: !card.entry.benching && !card.benchBlocked
                onTapped: card.bench()
            }
            PvaButton { label: "删除"; iconName: "delete"; filled: true; tint: Pva.red; onTapped: card.remove() }
        }
    }
}
