import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// One validation finding: its icon and its text, wrapped.
RowLayout {
    id: row
    property string text
    property bool error: true
    spacing: 6
    PvaIcon {
        Layout.alignment: Qt.AlignTop
        name: row.error ? "error_outline" : "warning_amber"
        size: 16
        color: row.error ? Pva.red : Pva.gold
    }
    PvaText {
        Layout.fillWidth: true
        text: row.text
        textStyle: Pva.sub
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
