import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// One section of a text dialog: its heading (none when empty) over its text.
ColumnLayout {
    id: part
    property string heading
    property string text
    spacing: 4
    PvaText {
        Layout.fillWidth: true
        visible: part.heading.length > 0
        text: part.heading
        textStyle: Pva.h2
        wrapMode: Text.Wrap
    }
    PvaText {
        Layout.fillWidth: true
        text: part.text
        textStyle: Pva.sub
        wrapMode: Text.Wrap
    }
}
