import QtQuick
import Pavlune.Design

// A dialog's flat text button in `tint`.
Tappable {
    id: button
    property string label
    property color tint: Pva.primary
    text: label
    radius: 8
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    background: Item {}
    contentItem: Text {
        text: button.label
        textFormat: Text.PlainText
        color: button.tint
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
}
