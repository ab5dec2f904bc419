import QtQuick
import Pavlune.Design

// The mark with its label and caption, as narrow as its content.
Row {
    id: mark
    property real glyphSize: 32
    property string label
    property string caption
    property real labelSize: 17
    spacing: 0
    Accessible.role: Accessible.StaticText
    Accessible.name: label + " " + caption

    PavluneGlyph {
        anchors.verticalCenter: parent.verticalCenter
        size: mark.glyphSize
        color: DudPalette.text
    }
    Item { width: 8; height: 1 }
    Text {
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        text: mark.label
        color: DudPalette.text
        font.pixelSize: mark.labelSize
        font.weight: Font.DemiBold
        font.letterSpacing: -0.2
        lineHeight: 24 / 17
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Item { width: 6; height: 1 }
    Text {
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        text: mark.caption
        color: DudPalette.textTertiary
        font.pixelSize: 11
        font.weight: Font.Medium
        font.letterSpacing: 1.0
        lineHeight: 14 / 11
    }
}
