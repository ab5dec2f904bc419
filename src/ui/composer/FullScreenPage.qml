import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.Composer

// A page pushed over the whole window, with a way back.
PvaPopup {
    id: host
    property Component page
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Pva.bg }
    contentItem: Item {
        Loader {
            anchors.fill: parent
            sourceComponent: host.page
        }
        DudIconButton {
            objectName: "pageBack"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            iconName: "close"
            tooltip: PvaT.t("common.close", "关闭")
            onTapped: host.close()
        }
    }
    onClosed: destroy()
}
