import QtQuick
import Pavlune
import PavluneUi

// A reply while it streams: plain text in pieces (a new token lays out only the last one) and the
// blinking caret after its end.
Column {
    id: view
    property string text
    property color textColor
    property real maxWidth
    property bool caret: true

    Repeater {
        id: pieces
        model: StreamingText { text: view.text }
        TextEdit {
            id: pieceEdit
            required property string piece
            required property int index
            readonly property bool last: index === pieces.count - 1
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
