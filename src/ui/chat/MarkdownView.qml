import QtQuick
import Pavlune.Design
import Pavlune.Chat

// A finished reply rendered from its Markdown block model: paragraphs and headings as selectable
// rich text, code blocks, tables and rules with the bubble's style sheet. The text is parsed off
// the event loop, and inside a scrolling view only the blocks in and near its view are made, the
// others standing in as space, so a long reply never holds a frame; `complete` says the blocks are
// there.
Column {
    id: view
    property string markdown
    property color textColor
    property real maxWidth
    // The flickable that scrolls the reply; without one every block is made.
    property Flickable viewport: null
    // The height the reply took before it turned into blocks, the first estimate of theirs.
    property real expectedHeight: 0
    readonly property bool complete: window.ready
    // Each block keeps its own space above it: a paragraph break stands out from the close steps
    // of a tight list.
    spacing: 0

    MarkdownDocument {
        id: document
        source: view.markdown
    }
    MarkdownBlockWindow {
        id: window
        document: document
        width: view.maxWidth
        spacing: view.spacing
        gap: 12
        tightGap: 4
        expectedHeight: view.expectedHeight
        bounded: view.viewport !== null
        viewHeight: view.viewport ? view.viewport.height : 0
        // Where the view's top lies in the reply; it moves when the list scrolls or when the rows
        // above this one change.
        viewTop: {
            const port = view.viewport
            if (!port)
                return 0
            port.contentY
            port.originY
            port.contentHeight
            port.height
            return view.mapFromItem(port, 0, 0).y
        }
    }

    // The bubble swaps its streamed text for the blocks as soon as they are ready: their height
    // must be laid out by then, or the list would see the reply shrink to nothing for a frame and
    // lose its place.
    Connections {
        target: window
        function onReadyChanged() {
            if (window.ready)
                view.forceLayout()
        }
    }

    Item {
        objectName: "markdownSpaceAbove"
        width: 1
        height: window.topSpace
        visible: height > 0
    }
    // Each block's Loader picks its content from components of this file, and a Loader cannot make
    // a bound component on Qt 6.4 ("outside its creation context"), so the blocks read the view's
    // names unbound.
    // qmllint disable unqualified
    Repeater {
        model: document
        Item {
            id: block
            required property int number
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
            readonly property real gapAbove: window.gapAbove(number)

            width: view.maxWidth
            implicitHeight: gapAbove + (loader.item ? (loader.item as Item).implicitHeight : 0)
            onImplicitHeightChanged: window.measured(number, implicitHeight)
            Component.onCompleted: window.measured(number, implicitHeight)

            // The quote bars at the left of a quoted block.
            Repeater {
                model: block.quoteDepth
                Rectangle {
                    required property int index
                    x: index * 13
                    y: block.gapAbove
                    width: 3
                    height: block.height - block.gapAbove
                    color: Qt.rgba(view.textColor.r, view.textColor.g, view.textColor.b, 0.35)
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: block.bullet.length > 0
                x: block.indent - 16
                y: block.gapAbove
                width: 16
                text: block.bullet
                color: view.textColor
                font.pixelSize: 14
            }
            Loader {
                id: loader
                x: block.indent
                y: block.gapAbove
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
    // qmllint enable unqualified
    Item {
        objectName: "markdownSpaceBelow"
        width: 1
        height: window.bottomSpace
        visible: height > 0
    }
}
