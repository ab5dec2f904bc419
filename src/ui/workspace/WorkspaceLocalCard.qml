import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Workspace

// The local workspace: its display name, whether it is where the agent writes, its status and path.
PvaCard {
    id: card
    property WorkspacePageController controller
    signal chosen(string value)
    accessibleName: card.controller.localName
    RowLayout {
        width: parent.width
        spacing: 12
        Rectangle {
            implicitWidth: 38
            implicitHeight: 38
            radius: 10
            color: Pva.iconBlueBg
            PvaIcon { anchors.centerIn: parent; name: "folder"; color: Pva.iconBlue; size: 20 }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                PvaText {
                    objectName: "workspaceLocalName"
                    Layout.maximumWidth: implicitWidth
                    Layout.fillWidth: true
                    text: card.controller.localName
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                PvaTag {
                    text: card.controller.sshCurrent ? "写入位置" : "当前"
                    tint: card.controller.sshCurrent ? Pva.gold : Pva.primary
                }
                PvaTag {
                    objectName: "workspaceLocalStatus"
                    text: card.controller.statusText
                    tint: card.controller.localStatus === "ready" ? Pva.green
                        : card.controller.localStatus === "external" ? Pva.gold
                        : card.controller.localStatus === "missing" ? Pva.orange : Pva.textSub
                }
                Item { Layout.fillWidth: true }
            }
            PvaText {
                Layout.fillWidth: true
                text: card.controller.root
                textStyle: Pva.sub
                elide: Text.ElideRight
            }
        }
        WorkspaceMoreMenu {
            objectName: "workspaceLocalMenu"
            secondLabel: "重命名"
            tooltip: "本地工作区操作"
            onChosen: value => card.chosen(value)
        }
    }
}
