import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.Persona

// What a persona sub-page asks of the page that holds it: to open a sub-page over it, to leave it,
// and to show a notice in the page's one toast.
FocusScope {
    id: host
    property PersonaPageController controller
    // The stack the sub-pages go on and the toast their notices show in.
    property StackView pages: null
    property PvaToast notices: null
    signal closeRequested()

    function showToast(text, error) { notices.show(text, error) }

    // Pushes `component` as a sub-page with the controller `open(pages)` makes for it.
    function openSubPage(component, open) {
        const subController = open(pages)
        const page = pages.push(component, { controller: subController })
        // Also called while the whole page goes, when `host` may be gone already.
        page.StackView.removed.connect(function () {
            if (host && host.controller)
                host.controller.dispose(subController)
        })
        return page
    }

    function leave() {
        if (pages.depth > 1)
            pages.pop()
        else
            host.closeRequested()
    }
}
