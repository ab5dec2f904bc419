import QtQuick
import QtQuick.Controls
import Pavlune
import PavluneUi

// A feature page over the whole window, opened from the drawer; its content comes with its own
// step, until then it is an empty page with its title. Escape or the back button return to the
// home with the drawer still open.
PvaPopup {
    id: host
    property string title
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Pva.bg }
    contentItem: PvaPage {
        objectName: "featurePage"
        title: host.title
        actions: [
            DudIconButton {
                objectName: "pageBack"
                iconName: "close"
                tooltip: PvaT.t("common.close", "关闭")
                onTapped: host.close()
            }
        ]
    }
    onClosed: destroy()
}
