pragma ComponentBehavior: Bound
import QtQuick
import Pavlune.Design
import Pavlune.Chat

// A reply while it streams: plain text in pieces (a new token lays out only the last one) and the
// blinking caret after its end. Inside a scrolling view only the pieces in its view are drawn: a
// long reply's hidden pieces would otherwise be drawn again every frame.
Column {
    id: view
    property string text
    property color textColor
    property real maxWidth
    property bool caret: true
    // The flickable that scrolls the reply; without one every piece is drawn.
    property Flickable viewport: null

    Repeater {
        id: pieces
        model: StreamingText { text: view.text }
        TextEdit {
            id: pieceEdit
            required property string piece
            required property int index
            readonly property bool last: index === pieces.count - 1
            readonly property bool inView: {
                const port = view.viewport
                if (!port)
                    return true
                port.contentY
                port.originY
                port.contentHeight
                port.height
                pieceEdit.y
                pieceEdit.height
                const top = pieceEdit.mapToItem(port, 0, 0).y
                return top < port.height && top + pieceEdit.height > 0
            }
            // Hidden by opacity, not visibility, so the column keeps its place.
            opacity: inView ? 1 : 0
            width: view.maxWidth
            text: piece
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: view.textColor
            font.pixelSize: 14
            BlinkingCursor {
                visible: view.caret && pieceEdit.last
                readonly property rect end: pieceEdit.positionToRectangle(pieceEdit.length)
                x: end.x + 2
                y: end.y + end.height - height - 2
                color: view.textColor
            }
        }
    }
}
