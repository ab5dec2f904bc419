import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// One work: the kind's icon in its colours, the name with the kind's tag, its time, files and size.
PvaCard {
    id: tile
    property var work: ({})
    readonly property color tint: work.kind === "website" ? Pva.iconBlue : work.kind === "app" ? Pva.iconPurple : Pva.iconGreen
    readonly property color tintBg: work.kind === "website" ? Pva.iconBlueBg : work.kind === "app" ? Pva.iconPurpleBg : Pva.iconGreenBg
    tappable: true
    accessibleName: work.name + " " + work.tag
    RowLayout {
        width: parent.width
        spacing: 12
        Rectangle {
            implicitWidth: 44
            implicitHeight: 44
            radius: 12
            color: tile.tintBg
            PvaIcon {
                anchors.centerIn: parent
                name: tile.work.kind === "website" ? "public" : tile.work.kind === "app" ? "apps" : "terminal"
                size: 22
                color: tile.tint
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
                    text: tile.work.name
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
                PvaTag {
                    text: tile.work.tag
                    tint: tile.tint
                }
                Item { Layout.fillWidth: true }
            }
            PvaText {
                Layout.fillWidth: true
                text: tile.work.subtitle
                textStyle: Pva.caption
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
            }
        }
        PvaIcon {
            name: "chevron_right"
            color: Pva.textDim
        }
    }
}
