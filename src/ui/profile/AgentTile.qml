import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// One custom agent: its name with "启用中" when on, the line under it, the switch and the menu.
PvaCard {
    id: tile
    property var agent: ({})
    signal toggled(bool enabled)
    signal menuRequested(Item anchor)

    accessibleName: agent.name
    RowLayout {
        width: parent.width
        spacing: 12
        Rectangle {
            implicitWidth: 42
            implicitHeight: 42
            radius: 12
            color: Pva.iconPurpleBg
            PvaIcon {
                anchors.centerIn: parent
                name: "smart_toy"
                size: 22
                color: Pva.iconPurple
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                PvaText {
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    text: tile.agent.name
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
                PvaTag {
                    visible: tile.agent.enabled
                    text: "启用中"
                    tint: Pva.green
                }
                Item { Layout.fillWidth: true }
            }
            PvaText {
                Layout.fillWidth: true
                text: tile.agent.subtitle
                textStyle: Pva.sub
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }
        Switch {
            objectName: "agentSwitch"
            checked: tile.agent.enabled
            Accessible.name: "启用 " + tile.agent.name
            onToggled: tile.toggled(checked)
        }
        DudIconButton {
            id: more
            objectName: "agentMore"
            iconName: "more_vert"
            tooltip: "更多：" + tile.agent.name
            onTapped: tile.menuRequested(more)
        }
    }
}
