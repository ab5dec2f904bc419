import QtQuick
import Pavlune.Design

// An icon beside a one-line text, the icon's glyph centred on the middle of the text's glyphs. A
// line box's middle lies below its glyphs' in most fonts, the more so with a taller line height,
// so centring the two boxes would set the icon low.
Item {
    id: label
    property string iconName
    property real iconSize: 14
    property color iconColor
    property alias text: words.text
    property alias color: words.color
    property alias font: words.font
    property alias lineHeight: words.lineHeight
    property real spacing: 4
    // The icon after the text instead of before it.
    property bool iconAfter: false

    // Whole pixels: a layout that gives the label its width rounds it, and a text a fraction of a
    // pixel narrower than its own width is cut ("ti…" for "tiny").
    implicitWidth: Math.ceil(icon.width + spacing + words.implicitWidth)
    implicitHeight: Math.max(icon.height, words.implicitHeight)

    TextMetrics {
        id: wordInk
        font: words.font
        text: words.text
    }
    TextMetrics {
        id: iconInk
        font: icon.font
        text: icon.text
    }
    Text {
        id: words
        textFormat: Text.PlainText
        x: label.iconAfter ? 0 : icon.width + label.spacing
        anchors.verticalCenter: parent.verticalCenter
        // Cut at the end when the label is given less than its width.
        width: Math.max(0, Math.min(implicitWidth, label.width - icon.width - label.spacing))
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    PvaIcon {
        id: icon
        x: label.iconAfter ? words.width + label.spacing : 0
        y: words.y + words.baselineOffset + wordInk.tightBoundingRect.y + wordInk.tightBoundingRect.height / 2
           - (baselineOffset + iconInk.tightBoundingRect.y + iconInk.tightBoundingRect.height / 2)
        name: label.iconName
        size: label.iconSize
        color: label.iconColor
    }
}
