import QtQuick
import QtQuick.Templates as T
import Pavlune.Design

// The tool tip of a control: the theme's card, border and text colours in the language's font,
// shown below its control, or above it where there is no room below, so it never covers the
// control it explains. A popup follows neither the font nor the palette of its control by itself.
T.ToolTip {
    id: tip
    objectName: "toolTip"
    // The gap between the control and its tip.
    readonly property real gap: 6

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: parent ? parent.height + gap : 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    margins: 6
    topPadding: 5
    bottomPadding: 5
    leftPadding: 8
    rightPadding: 8
    delay: 600
    font.family: PvaLanguage.fontFamily
    font.pixelSize: 12
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        textFormat: Text.PlainText
        text: tip.text
        font: tip.font
        wrapMode: Text.Wrap
        color: DudPalette.text
    }
    background: Rectangle {
        radius: 6
        color: DudPalette.card
        border.width: 1
        border.color: DudPalette.border
    }
}
