import QtQuick
import QtQuick.Controls

// A table of a reply: the head row bold, the columns as wide as their widest cell, scrolling
// sideways when wider than the bubble.
Flickable {
    id: table
    property var cells: []
    property var alignments: []
    property color textColor

    implicitHeight: frame.height
    contentWidth: frame.width
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Rectangle {
        id: frame
        width: grid.width + 1
        height: grid.height + 1
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(table.textColor.r, table.textColor.g, table.textColor.b, 0.25)
        Grid {
            id: grid
            columns: table.cells.length > 0 ? Math.max(1, table.cells[0].length) : 1
            Repeater {
                model: {
                    const flat = []
                    const columns = table.cells.length > 0 ? table.cells[0].length : 0
                    for (let r = 0; r < table.cells.length; ++r)
                        for (let c = 0; c < columns; ++c)
                            flat.push({ html: table.cells[r][c] || "", head: r === 0, column: c })
                    return flat
                }
                Rectangle {
                    required property var modelData
                    width: Math.max(cellText.implicitWidth, 24) + 16
                    height: cellText.implicitHeight + 12
                    color: "transparent"
                    border.width: 0.5
                    border.color: Qt.rgba(table.textColor.r, table.textColor.g, table.textColor.b, 0.25)
                    Text {
                        id: cellText
                        x: 8
                        y: 6
                        width: Math.min(implicitWidth, 320)
                        text: modelData.html
                        textFormat: Text.RichText
                        wrapMode: Text.Wrap
                        color: table.textColor
                        font.pixelSize: 14
                        font.bold: modelData.head
                        horizontalAlignment: table.alignments[modelData.column] === Qt.AlignRight ? Text.AlignRight
                                             : table.alignments[modelData.column] === Qt.AlignHCenter ? Text.AlignHCenter
                                             : Text.AlignLeft
                    }
                }
            }
        }
    }
}
