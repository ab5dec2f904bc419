import QtQuick
import Pavlune
import PavluneUi

// A finished reply rendered from its Markdown block model, once: paragraphs and headings as
// selectable rich text, code blocks, tables and rules with the bubble's style sheet. The blocks
// are made a few per frame, so a long reply never holds a frame; `complete` says all are there.
Column {
    id: view
    property string markdown
    property color textColor
    property real maxWidth
    readonly property bool complete: document.complete
    spacing: 8

    MarkdownDocument {
        id: document
        markdown: view.markdown
        shown: 16
    }
    Timer {
        interval: 16
        repeat: true
        running: !document.complete
        onTriggered: document.shown += 16
    }

    Repeater {
        model: document
        Item {
            id: block
            required property string kind
            required property int level
            required property string html
            required property string language
            required property string code
            required property int quoteDepth
            required property int listDepth
            required property string bullet
            required property var cells
            required property var alignments
            readonly property real indent: quoteDepth * 13 + listDepth * 18

            width: view.maxWidth
            implicitHeight: loader.item ? loader.item.implicitHeight : 0

            // The quote bars at the left of a quoted block.
            Repeater {
                model: block.quoteDepth
                Rectangle {
                    required property int index
                    x: index * 13
                    width: 3
                    height: block.height
                    color: Qt.rgba(view.textColor.r, view.textColor.g, view.textColor.b, 0.35)
                }
            }
            Text {
                visible: block.bullet.length > 0
                x: block.indent - 16
                width: 16
                text: block.bullet
                color: view.textColor
                font.pixelSize: 14
            }
            Loader {
                id: loader
                x: block.indent
                width: block.width - block.indent
                sourceComponent: block.kind === "code" ? codeBlock
                               : block.kind === "table" ? tableBlock
                               : block.kind === "rule" ? ruleBlock : textBlock
            }
            Component {
                id: textBlock
                TextEdit {
                    width: loader.width
                    text: block.html
                    textFormat: TextEdit.RichText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: view.textColor
                    opacity: block.quoteDepth > 0 ? 0.85 : 1
                    font.pixelSize: block.kind !== "heading" ? 14 : block.level === 2 ? 18 : block.level === 3 ? 16 : 14
                    font.bold: block.kind === "heading"
                }
            }
            Component {
                id: codeBlock
                CodeBlock {
                    width: loader.width
                    code: block.code
                    language: block.language
                    textColor: view.textColor
                }
            }
            Component {
                id: tableBlock
                MarkdownTable {
                    width: loader.width
                    cells: block.cells
                    alignments: block.alignments
                    textColor: view.textColor
                }
            }
            Component {
                id: ruleBlock
                Item {
                    implicitHeight: 9
                    Rectangle {
                        y: 4
                        width: loader.width
                        height: 1
                        color: Qt.rgba(view.textColor.r, view.textColor.g, view.textColor.b, 0.25)
                    }
                }
            }
        }
    }
}
