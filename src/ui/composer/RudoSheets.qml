pragma Singleton
import QtQuick

// Opens the chat home's sheets and pages. `showModelSelector(parent, selectedId, options)` returns
// the sheet: connect to its `finished(option)` (undefined when dismissed). The components are made
// when first asked for, so this singleton does not depend on the views it opens.
QtObject {
    function showModelSelector(parent, selectedId, options) {
        const sheet = Qt.createComponent("ModelSelectorSheet.qml").createObject(parent, {
            selectedId: selectedId,
            options: options
        }) as ModelSelectorSheet
        // The training page opens above the sheet, which stays as it was.
        sheet.addRequested.connect(() => openPage(parent, Qt.createComponent("PvaTrainingPage.qml")))
        sheet.open()
        return sheet
    }

    function openPage(parent, page) {
        const host = Qt.createComponent("FullScreenPage.qml").createObject(parent, { page: page }) as FullScreenPage
        host.open()
        return host
    }
}
