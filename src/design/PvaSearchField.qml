import QtQuick
import QtQuick.Controls
import Pavlune.Design

// A search box: 42 high, `card` fill, `border` outline, a search icon and a one-line input.
Rectangle {
    id: field
    property string hint
    property alias text: input.text
    signal changed(string text)
    // Enter or Return in the input.
    signal submitted(string text)

    implicitWidth: 240
    implicitHeight: 42
    radius: 11
    color: Pva.card
    border.width: 1
    border.color: Pva.border

    PvaIcon {
        id: glass
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        size: 18
        color: Pva.textDim
    }
    TextField {
        id: input
        anchors.left: glass.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        background: null
        padding: 0
        color: Pva.text
        font.pixelSize: 14
        placeholderText: field.hint
        placeholderTextColor: Pva.textDim
        selectionColor: PavluneTheme.colors.selection
        Accessible.name: field.hint
        onTextEdited: field.changed(text)
        onAccepted: field.submitted(text)
    }
}
