pragma ComponentBehavior: Bound
import QtQuick
import Pavlune.Design
import Pavlune.Chat

// The chat home without an open conversation: the mark, the greeting of the hour and three quick
// prompts that send at once.
Flickable {
    id: empty
    // An empty subtitle is left out; none at all shows the default line.
    property var subtitle: ""
    signal prompt(string text)

    contentHeight: Math.max(column.implicitHeight + 16, height)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: empty.width
        y: Math.max(0, (empty.height - 16 - implicitHeight) / 2)
        PavluneGlyph {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 56
            color: DudPalette.text
        }
        Item { width: 1; height: 24 }
        Text {
            textFormat: Text.PlainText
            objectName: "greeting"
            x: 16
            width: parent.width - 32
            // Read at every build: the greeting changes on the next build after the hour turns.
            text: PvaT.t(ChatRules.greetKeyNow())
            color: DudPalette.text
            font.pixelSize: 24
            // The language's regular face drawn bold: nothing else on the empty home needs the
            // bold face, whose file would be opened and kept for these few glyphs.
            font.family: PvaLanguage.fontFamily
            font.styleName: "Regular"
            font.weight: Font.Bold
            lineHeight: 1.3333
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Accessible.ignored: !visible
        }
        Item {
            width: 1
            height: subtitleText.visible ? 8 : 0
        }
        Text {
            id: subtitleText
            textFormat: Text.PlainText
            x: 24
            width: parent.width - 48
            visible: text.length > 0
            text: empty.subtitle === undefined || empty.subtitle === null ? "How can I help you today?" : empty.subtitle
            color: DudPalette.textSecondary
            font.pixelSize: 13
            lineHeight: 1.5
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 20 }
        // The prompts flow in rows, each row centred.
        Item {
            id: prompts
            x: 16
            width: parent.width - 32
            readonly property real spacing: 8
            readonly property var places: {
                const widths = []
                for (let i = 0; i < repeater.count; ++i)
                    widths.push(repeater.itemAt(i) ? repeater.itemAt(i).implicitWidth : 0)
                return ChatRules.centredFlow(widths, width, spacing)
            }
            readonly property real chipHeight: repeater.count > 0 && repeater.itemAt(0) ? repeater.itemAt(0).implicitHeight : 0
            readonly property int rows: places.length > 0 ? places[places.length - 1].row + 1 : 0
            height: rows * chipHeight + Math.max(0, rows - 1) * spacing
            Repeater {
                id: repeater
                model: [
                    { icon: "auto_awesome", text: "帮我梳理这段内容" },
                    { icon: "lightbulb", text: "用一句话解释这个概念" },
                    { icon: "edit_note", text: "帮我起草一段文案" }
                ]
                QuickPromptChip {
                    required property var modelData
                    required property int index
                    readonly property var place: prompts.places[index] || { x: 0, row: 0 }
                    objectName: "quickPrompt" + index
                    x: place.x
                    y: place.row * (prompts.chipHeight + prompts.spacing)
                    iconName: modelData.icon
                    prompt: modelData.text
                    onTapped: empty.prompt(modelData.text)
                }
            }
        }
        Item { width: 1; height: 24 }
    }
}
