pragma Singleton
import QtQuick

// Opens the update dialog over `parent` for its controller. The dialog's type is read only when
// a release is offered, not with the window that may offer one.
QtObject {
    function open(parent, controller) {
        const component = Qt.createComponent("PvaSettingsUpdateDialog.qml")
        const dialog = component.createObject(parent, { controller: controller }) as PvaSettingsUpdateDialog
        dialog.open()
    }
}
