pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.ModelStore
import Pavlune.PageHost

// "为你推荐": model sizes that fit the machine's memory (or the chip the user picked).
PvaCard {
    id: card
    property StorePageController controller
    accessibleName: "为你推荐"

    ColumnLayout {
        width: parent.width
        spacing: 8
        RowLayout {
            spacing: 6
            PvaIcon { name: "tune"; color: Pva.primary }
            PvaText { text: "为你推荐 · 按本机可运行规格"; font.weight: Font.Medium }
        }
        PvaText {
            objectName: "storeMemoryLine"
            Layout.fillWidth: true
            text: card.controller.memoryLine
            textStyle: Pva.caption
            color: Pva.textDim
            wrapMode: Text.Wrap
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            visible: card.controller.chips.length > 0
            Repeater {
                model: card.controller.chips
                delegate: Tappable {
                    id: chip
                    required property var modelData
                    text: chip.modelData.label
                    background: Item {}
                    contentItem: PvaTag {
                        text: chip.modelData.label
                        solid: chip.modelData.picked
                        tint: chip.modelData.picked ? Pva.primary : Pva.textSub
                    }
                    onTapped: card.controller.pickMemory(chip.modelData.gb)
                }
            }
        }
        ListView {
            id: tiers
            objectName: "storeTiers"
            Layout.fillWidth: true
            // As tall as its tallest card, so that no card is cut at the bottom.
            Layout.preferredHeight: tiers.contentItem.childrenRect.height
            visible: card.controller.recommendations.length > 0
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            model: card.controller.recommendations
            delegate: PvaCard {
                id: tier
                required property var modelData
                required property int index
                objectName: "storeTier_" + tier.index
                width: 158
                tappable: true
                accessibleName: tier.modelData.title
                onTapped: card.controller.applyRecommend(tier.index)
                Column {
                    width: parent.width
                    spacing: 4
                    PvaText { text: tier.modelData.title; font.weight: Font.Medium }
                    PvaText { text: tier.modelData.detail; textStyle: Pva.caption; color: Pva.textDim }
                    Row {
                        width: parent.width
                        PvaTag { text: "搜索"; tint: Pva.primary }
                        Item { width: parent.width - 60; height: 1 }
                        PvaIcon { name: "chevron_right"; color: Pva.textDim }
                    }
                }
            }
        }
        PvaText {
            visible: card.controller.noFitText.length > 0
            text: card.controller.noFitText
            textStyle: Pva.caption
            color: Pva.textDim
        }
    }
}
