pragma Singleton
import QtQml
import PavluneUi

// The shell's sheet helper: `showDudSheet(parent, component)` opens a `DudSheet` holding `component`
// and returns it; connect to its `finished(value)` (undefined when it was dismissed).
QtObject {
    readonly property Component sheetComponent: Component { DudSheet {} }

    function showDudSheet(parent, component) {
        const sheet = sheetComponent.createObject(parent, { content: component })
        sheet.open()
        return sheet
    }
}
