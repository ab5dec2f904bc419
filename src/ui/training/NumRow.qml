import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// One quota row: its label in a fixed column, the field as typed and the range as a hint.
RowLayout {
    id: row
    property string label
    property string hint
    property string value
    signal edited(string text)
    spacing: 10
    PvaText {
        Layout.preferredWidth: 72
        text: row.label
        textStyle: Pva.sub
    }
    TextField {
        objectName: "numRow_" + row.label
        Layout.fillWidth: true
        text: row.value
        inputMethodHints: Qt.ImhDigitsOnly
        selectByMouse: true
        Accessible.name: row.label
        onTextEdited: row.edited(text)
    }
    PvaText {
        Layout.preferredWidth: 64
        text: row.hint
        textStyle: Pva.caption
        color: Pva.textDim
    }
}
