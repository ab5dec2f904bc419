pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// A table of a reply drawn as a grid: the head row bold, each column as wide as its widest cell up
// to a cap (wider cells wrap), scrolling sideways with a visible scroll bar when wider than the
// bubble.
Flickable {
    id: table
    objectName: "markdownTable"
    property var cells: []
    property var alignments: []
    property color textColor
    readonly property color lineColor: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.25)
    readonly property int columnCount: cells.length > 0 ? cells[0].length : 0
    readonly property real cellCap: 320
    readonly property real cellPadding: 8
    // Each column's text width: its widest cell's natural width, at least 24, at most the cap.
    readonly property var columnWidths: {
        const widths = []
        for (let c = 0; c < columnCount; ++c)
            widths.push(24)
        for (let i = 0; i < measures.count; ++i) {
            const cell = measures.itemAt(i)
            if (cell)
                widths[cell.column] = Math.max(widths[cell.column], Math.min(Math.ceil(cell.implicitWidth), cellCap))
        }
        return widths
    }
    // Where each column starts, and the grid's whole width as the last entry.
    readonly property var columnStarts: {
        const starts = [0]
        for (let c = 0; c < columnWidths.length; ++c)
            starts.push(starts[c] + columnWidths[c] + 2 * cellPadding + 1)
        return starts
    }
    readonly property bool scrolls: contentWidth > width + 0.5

    function cellsOfRow(row) {
        const out = []
        for (let c = 0; c < columnCount; ++c)
            out.push(cells[row][c] || "")
        return out
    }
    // A cell's words without its markup, for assistive technology.
    function plainText(html) {
        return html.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
                   .replace(/&quot;/g, "\"").replace(/&#39;/g, "'").replace(/&amp;/g, "&")
    }
    function alignmentOf(column) {
        const alignment = alignments[column]
        return alignment === Qt.AlignRight ? Text.AlignRight
             : alignment === Qt.AlignHCenter ? Text.AlignHCenter : Text.AlignLeft
    }

    implicitHeight: grid.height + (scrolls ? bar.height + 2 : 0)
    contentWidth: grid.width
    contentHeight: grid.height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    Accessible.role: Accessible.Table
    Accessible.name: "表格"
    ScrollBar.horizontal: ScrollBar {
        id: bar
        objectName: "tableScrollBar"
        policy: table.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    // The cells at their natural width, only measured.
    Repeater {
        id: measures
        model: {
            const flat = []
            for (let r = 0; r < table.cells.length; ++r)
                for (let c = 0; c < table.columnCount; ++c)
                    flat.push({ html: table.cells[r][c] || "", head: r === 0, column: c })
            return flat
        }
        Text {
            required property var modelData
            readonly property int column: modelData.column
            visible: false
            text: modelData.html
            textFormat: Text.RichText
            font.pixelSize: 14
            font.bold: modelData.head
        }
    }

    Item {
        id: grid
        objectName: "tableGrid"
        width: table.columnStarts[table.columnStarts.length - 1] + 1
        height: rows.height + 1

        Column {
            id: rows
            y: 1
            Repeater {
                model: table.cells.length
                Item {
                    id: row
                    required property int index
                    readonly property real textHeight: {
                        let tallest = 0
                        for (let c = 0; c < rowCells.count; ++c) {
                            const cell = rowCells.itemAt(c)
                            if (cell)
                                tallest = Math.max(tallest, cell.implicitHeight)
                        }
                        return tallest
                    }
                    width: grid.width
                    height: textHeight + 2 * 6 + 1
                    Repeater {
                        id: rowCells
                        model: table.cellsOfRow(row.index)
                        Text {
                            required property string modelData
                            required property int index
                            readonly property int column: index
                            objectName: "tableCell"
                            Accessible.role: Accessible.Cell
                            Accessible.name: table.plainText(modelData)
                            x: table.columnStarts[index] + 1 + table.cellPadding
                            y: 6
                            width: table.columnWidths[index] || 24
                            text: modelData
                            textFormat: Text.RichText
                            wrapMode: Text.Wrap
                            color: table.textColor
                            font.pixelSize: 14
                            font.bold: row.index === 0
                            horizontalAlignment: table.alignmentOf(index)
                        }
                    }
                    // The line under the row.
                    Rectangle {
                        objectName: "tableGridLine"
                        y: parent.height - 1
                        width: grid.width
                        height: 1
                        color: table.lineColor
                    }
                }
            }
        }
        // The top edge, then one line at each column's start and the right edge.
        Rectangle {
            objectName: "tableGridLine"
            width: grid.width
            height: 1
            color: table.lineColor
        }
        Repeater {
            model: table.columnStarts
            Rectangle {
                required property real modelData
                objectName: "tableGridLine"
                x: modelData
                width: 1
                height: grid.height
                color: table.lineColor
            }
        }
    }
}
