pragma Singleton
import QtQuick
import Pavlune.PageHost

// Opens the chat home's sheets and pages. `showModelSelector(parent, selectedId, options, pages)`
// returns the sheet: connect to its `finished(option)` (undefined when dismissed). Its "添加" opens
// the training settings from the page registry `pages`. The components are made when first asked
// for, so this singleton does not depend on the views it opens.
QtObject {
    readonly property Component pageHost: Component { PageHost {} }

    function showModelSelector(parent, selectedId, options, pages) {
        const sheet = Qt.createComponent("ModelSelectorSheet.qml").createObject(parent, {
            selectedId: selectedId,
            options: options
        }) as ModelSelectorSheet
        // The training page opens above the sheet, which stays as it was.
        sheet.addRequested.connect(() => openPage(parent, pages, "PvaTrainingPage", "训练设置"))
        sheet.open()
        return sheet
    }

    // The registered page `name` over the window of `parent`, handed its controller; the titled
    // empty page when the registry has none.
    function openPage(parent, pages, name, title) {
        const window = parent.Window.window
        const host = pageHost.createObject(window ? window.contentItem : parent, { title: title }) as PageHost
        const view = pages ? pages.viewOf(name) : ""
        if (view.toString().length > 0) {
            host.controller = pages.createController(name, host)
            host.view = view
        }
        host.open()
        return host
    }
}
