import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Workspace

// The SSH workspace: the login it uses, whether it is current and verified, the host's description.
// A tap opens the remote browser.
PvaCard {
    id: card
    property WorkspacePageController controller
    signal chosen(string value)
    signal opened()
    tappable: true
    accessibleName: "SSH 远程工作区：" + card.controller.sshLine
    onTapped: card.opened()
    RowLayout {
        width: parent.width
        spacing: 12
        Rectangle {
            implicitWidth: 38
            implicitHeight: 38
            radius: 10
            color: Pva.iconPurpleBg
            PvaIcon { anchors.centerIn: parent; name: "dns"; color: Pva.iconPurple; size: 20 }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                PvaText { text: "SSH 远程工作区"; font.pixelSize: 14; font.weight: Font.Medium }
                PvaTag { visible: card.controller.sshCurrent; text: "当前"; tint: Pva.primary }
                PvaTag { text: "远端"; tint: Pva.purple }
                PvaTag {
                    text: card.controller.sshVerified ? "已验证" : "未验证"
                    tint: card.controller.sshVerified ? Pva.green : Pva.orange
                }
                Item { Layout.fillWidth: true }
            }
            PvaText {
                objectName: "workspaceSshLine"
                Layout.fillWidth: true
                text: card.controller.sshLine
                textStyle: Pva.sub
                elide: Text.ElideRight
            }
            PvaText {
                Layout.fillWidth: true
                visible: card.controller.sshRemoteInfo !== ""
                text: card.controller.sshRemoteInfo
                font.pixelSize: 11
                color: Pva.textDim
                wrapMode: Text.Wrap
            }
        }
        WorkspaceMoreMenu {
            objectName: "workspaceSshMenu"
            secondLabel: "编辑配置"
            tooltip: "SSH 工作区操作"
            onChosen: value => card.chosen(value)
        }
    }
}
