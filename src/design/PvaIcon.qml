import QtQuick
import Pavlune.Design

// One icon of the icon font by name ("menu", "content_copy").
Text {
    property string name
    property real size: 18
    textFormat: Text.PlainText
    text: Icons.glyph(name)
    font.family: Icons.family
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
