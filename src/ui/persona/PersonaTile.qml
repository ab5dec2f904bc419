import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// One persona of the list: its own avatar, name and hint; a tap activates it, a long press (a right
// click, the Menu key) asks to delete it, or to reset the last one.
Tappable {
    id: tile
    property var persona
    signal activated()

    text: persona.name + "，" + persona.subtitle
    padding: 10
    radius: 10
    background: Item {}
    contentItem: RowLayout {
        spacing: 12
        PersonaAvatar { size: 38; source: tile.persona.avatar }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PvaText { Layout.fillWidth: true; text: tile.persona.name; elide: Text.ElideRight; wrapMode: Text.NoWrap }
            PvaText { Layout.fillWidth: true; text: tile.persona.subtitle; textStyle: Pva.sub }
        }
        PvaIcon { visible: tile.persona.active; name: "check_circle"; color: Pva.green; size: 20 }
    }
    longPressable: true
    onTapped: tile.activated()
}
