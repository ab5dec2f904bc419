import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.PageHost

// A page over the whole window: the view of a registered page, handed its controller, or the
// titled empty page for a page still to come. Escape and the page's close button close it; the
// controller (owned by the host) then drops the replies still on their way, and goes with it.
// Sub-pages open the same way over their page.
PvaPopup {
    id: host
    property string title
    property url view
    property QtObject controller: null

    accessibleName: title
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Pva.bg }
    // Loaded as it opens: the opener sets the view and the controller (owned by this host) first.
    onAboutToShow: {
        if (loader.status !== Loader.Null)
            return
        if (String(view).length > 0)
            loader.setSource(view, { controller: controller, closable: true })
        else
            loader.sourceComponent = emptyPage
    }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: Loader { // qmllint disable deferred-property-id
        id: loader
        focus: true
        onStatusChanged: {
            if (status === Loader.Error)
                sourceComponent = emptyPage
        }
    }
    // A Loader cannot make a bound component on Qt 6.4 ("outside its creation context").
    // qmllint disable unqualified
    Component {
        id: emptyPage
        PvaPage {
            objectName: "featurePage"
            title: host.title
            closable: true
        }
    }
    // qmllint enable unqualified
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onCloseRequested() { host.close() }
    }
    onOpened: loader.forceActiveFocus()
    onClosed: {
        const page = controller as PageController
        if (page)
            page.close()
        destroy()
    }
}
