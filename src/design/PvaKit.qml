pragma Singleton
import QtQuick

// Opens the pages' dialogs over `parent` (an item of the window) and returns the dialog; connect to
// its `finished`: `confirm` gives true or false, `prompt` the trimmed text or undefined,
// `pickTime` "HH:mm" or undefined, `sheet` the value given to `finish` or undefined, `form` true,
// false or undefined (its `values` by key), `viewText` nothing.
QtObject {
    function _open(file, parent, properties) {
        const component = Qt.createComponent(file)
        const dialog = component.createObject(parent, properties)
        if (!dialog) {
            console.warn(component.errorString())
            return null
        }
        dialog.open()
        return dialog
    }
    function confirm(parent, title, body, actionLabel) {
        return _open("PvaConfirmDialog.qml", parent, { title: title, body: body, actionLabel: actionLabel })
    }
    function prompt(parent, title, hint, initialText, confirmLabel) {
        return _open("PvaPromptDialog.qml", parent, { title: title, hint: hint, initialText: initialText || "",
                                                      confirmLabel: confirmLabel || "确定" })
    }
    function pickTime(parent, title, initialTime) {
        return _open("PvaTimePicker.qml", parent, { title: title, initialTime: initialTime || "09:00" })
    }
    function form(parent, title, fields, confirmLabel, cancelLabel) {
        return _open("PvaFormDialog.qml", parent, { title: title, fields: fields, confirmLabel: confirmLabel || "确定",
                                                    cancelLabel: cancelLabel || "取消" })
    }
    function viewText(parent, title, text) {
        return _open("PvaTextViewer.qml", parent, { title: title, text: text })
    }
    function sheet(parent, content, heights) {
        const h = heights || {}
        return _open("PvaBottomSheet.qml", parent, {
            content: content,
            minHeight: h.min !== undefined ? h.min : 0.25,
            initialHeight: h.initial !== undefined ? h.initial : 0.5,
            maxHeight: h.max !== undefined ? h.max : 0.9
        })
    }
}
