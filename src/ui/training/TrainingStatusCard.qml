pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// The status card: whether the bridge reaches the backend, and the sandbox environment chip with
// its menu of the three environments (the current one in bold and the primary colour).
PvaCard {
    id: card
    property bool connected: false
    property string environment
    property var environments: []
    signal chosen(string name)
    accessibleName: "沙箱状态"

    RowLayout {
        width: parent.width
        PvaTag {
            objectName: "trainingConnection"
            text: card.connected ? "沙箱已连接" : "后端未就绪"
            tint: card.connected ? Pva.green : Pva.orange
        }
        Item { Layout.fillWidth: true }
        Tappable {
            id: chip
            objectName: "trainingEnvironment"
            text: card.environment
            radius: height / 2
            leftPadding: 12
            rightPadding: 8
            topPadding: 6
            bottomPadding: 6
            Accessible.description: "切换沙箱环境"
            PvaDeferredToolTip { shown: chip.hovered; text: "切换沙箱环境" }
            background: Rectangle {
                radius: chip.radius
                color: Pva.cardAlt
                border.color: Pva.border
            }
            contentItem: Row {
                spacing: 2
                PvaText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: chip.text
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                PvaIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow_drop_down"
                    size: 18
                    color: Pva.textSub
                }
            }
            onTapped: menu.open()

            PvaPopup {
                id: menu
                accessibleName: "切换沙箱环境"
                y: chip.height + 4
                x: chip.width - width
                padding: 4
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                background: Rectangle { color: Pva.card; radius: 10; border.color: Pva.border }
                ColumnLayout {
                    spacing: 0
                    Repeater {
                        model: card.environments
                        Tappable {
                            id: item
                            required property string modelData
                            readonly property bool current: item.modelData === card.environment
                            Layout.fillWidth: true
                            Layout.minimumWidth: 160
                            text: item.modelData
                            padding: 10
                            contentItem: PvaText {
                                text: item.text
                                color: item.current ? Pva.primary : Pva.text
                                font.weight: item.current ? Font.Bold : Font.Normal
                            }
                            onTapped: {
                                menu.close()
                                card.chosen(item.modelData)
                            }
                        }
                    }
                }
            }
        }
    }
}
