import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// The head of the persona page: the active persona's avatar (a tap picks a new one), the way back
// to the default picture, the name with its rename button, and the line under it.
ColumnLayout {
    id: header
    property PersonaPageController controller
    signal pickAvatar()
    signal rename()
    spacing: 8
    // A layout inside a layout is no wider than its own parts by default: this one takes the whole
    // width it is given, so that its parts are centred in it.
    Layout.maximumWidth: Infinity

    Tappable {
        objectName: "personaAvatar"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 16
        text: "更换头像"
        radius: 44
        background: Item {}
        contentItem: PersonaAvatar { size: 88; source: header.controller.activeAvatar }
        onTapped: header.pickAvatar()
    }
    PvaButton {
        objectName: "personaDefaultAvatar"
        Layout.alignment: Qt.AlignHCenter
        visible: header.controller.customAvatar
        label: "恢复默认头像"
        onTapped: header.controller.restoreDefaultAvatar()
    }
    RowLayout {
        id: nameRow
        Layout.alignment: Qt.AlignHCenter
        spacing: 4
        PvaText {
            objectName: "personaName"
            // A name longer than the page is shortened, not cut at the window's edge.
            Layout.maximumWidth: header.width - 32 - renameButton.width - nameRow.spacing
            text: header.controller.activeName
            textStyle: Pva.h1
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        DudIconButton {
            id: renameButton
            objectName: "personaRename"
            iconName: "edit"
            tooltip: "修改当前人格名字"
            onTapped: header.rename()
        }
    }
    PvaText {
        Layout.alignment: Qt.AlignHCenter
        text: "当前激活人格"
        textStyle: Pva.sub
    }
}
