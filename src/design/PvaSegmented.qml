pragma ComponentBehavior: Bound
import QtQuick
import Pavlune.Design

// A sideways-scrolling row of pills, one per option; the pill equal to `value` is selected. A tap
// emits `changed(option)`; the page passes the new value back in.
Flickable {
    id: segmented
    property var options: []
    property var value
    // The shown text of each option, indexed by the option; without it the option itself.
    property var labels
    signal changed(var option)

    implicitHeight: row.implicitHeight
    contentWidth: row.implicitWidth
    flickableDirection: Flickable.HorizontalFlick
    clip: true

    Row {
        id: row
        spacing: 8
        Repeater {
            model: segmented.options
            Tappable {
                id: pill
                required property var modelData
                readonly property bool selected: modelData === segmented.value
                text: String(segmented.labels === undefined ? modelData : segmented.labels[modelData])
                radius: height / 2
                leftPadding: 16
                rightPadding: 16
                topPadding: 8
                bottomPadding: 8
                checkable: false
                Accessible.checkable: true
                Accessible.checked: selected
                onTapped: segmented.changed(modelData)
                background: Rectangle {
                    radius: pill.radius
                    color: pill.selected ? Pva.primary : Pva.card
                    border.width: 1
                    border.color: pill.selected ? Pva.primary : Pva.border
                    Behavior on color { ColorAnimation { duration: 160 } }
                    Behavior on border.color { ColorAnimation { duration: 160 } }
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: pill.text
                    color: pill.selected ? Pva.onPrimary : Pva.textSub
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
