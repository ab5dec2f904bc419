import QtQuick
import Pavlune.Design

// A form button of fixed height: primary (filled in the primary colour) or plain (card colour with a
// border); while busy a small ring replaces its icon. Without `tappable` it does nothing.
Tappable {
    id: button
    property string label
    property string iconName
    property bool primary: false
    property bool busy: false
    text: label
    implicitHeight: 42
    radius: 10
    highlightColor: ThemeColors.transparent
    splashColor: ThemeColors.transparent
    background: Rectangle {
        radius: button.radius
        color: button.primary ? Pva.primary : Pva.card
        border.width: button.primary ? 0 : 1
        border.color: Pva.border
        opacity: button.tappable ? 1 : 0.6
    }
    contentItem: Item {
        // The row's size: the row itself is centred in whatever width the button is given.
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 6
            ProgressRing {
                visible: button.busy
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                color: button.primary ? Pva.onPrimary : Pva.primary
            }
            PvaIcon {
                visible: !button.busy && button.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: 16
                color: button.primary ? Pva.onPrimary : Pva.text
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                color: button.primary ? Pva.onPrimary : Pva.text
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
    }
}
