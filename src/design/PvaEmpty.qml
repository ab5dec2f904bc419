import QtQuick
import Pavlune.Design

// A centred placeholder for an empty list: an icon and a line of text.
Column {
    id: empty
    property string text
    property string icon
    width: parent ? parent.width : implicitWidth
    topPadding: 34
    bottomPadding: 34
    spacing: 10
    PvaIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: empty.icon
        size: 34
        color: Pva.textDim
    }
    PvaText {
        width: empty.width
        horizontalAlignment: Text.AlignHCenter
        text: empty.text
        textStyle: Pva.sub
    }
}
