import QtQuick
import Pavlune.Design

// Text in one of the token text styles (`Pva.h1`, `Pva.h2`, `Pva.body`, `Pva.sub`, `Pva.caption`).
Text {
    property var textStyle: Pva.body
    textFormat: Text.PlainText
    color: textStyle.color
    font.pixelSize: textStyle.size
    font.weight: textStyle.weight
    lineHeight: textStyle.height
    lineHeightMode: Text.ProportionalHeight
    wrapMode: Text.Wrap
}
