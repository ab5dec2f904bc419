pragma Singleton
import QtQuick

// The shell's sheet helper: `showDudSheet(parent, component)` opens a `DudSheet` holding `component`
// and returns it; connect to its `finished(value)` (undefined when it was dismissed).
QtObject {
    function showDudSheet(parent, component) {
        const sheet = Qt.createComponent("DudSheet.qml").createObject(parent, { content: component }) as DudSheet
        sheet.open()
        return sheet
    }
}
