import QtQuick
import QtQuick.Controls
import Pavlune.Design

// A shell bottom sheet over the scrim: 8 from the window's left, right and bottom, radius 16, a
// hairline outline and the fixed sheet fill. `finish(value)` closes it with a value; any other
// close (the scrim, Escape) finishes with undefined. Open one with `Dud.showDudSheet`.
PvaPopup {
    id: sheet
    property Component content
    property var result
    property bool finishedOnce: false
    signal finished(var value)

    function finish(value) {
        result = value
        close()
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: 8
    width: parent ? parent.width - 16 : 0
    y: parent ? parent.height - height - 8 : 0
    padding: 0
    Overlay.modal: Rectangle { color: DudPalette.scrim }

    background: Rectangle {
        radius: 16
        color: DudPalette.sheetFill
        border.width: 0.5
        border.color: DudPalette.divider
    }
    // Made at once, as its id makes it: the popup's accessible node reads the content in a
    // binding, inside which a deferred assignment would run.
    contentItem: Loader { // qmllint disable deferred-property-id
        id: loader
        sourceComponent: sheet.content
        focus: true
    }
    onClosed: {
        if (finishedOnce)
            return
        finishedOnce = true
        finished(result)
        destroy()
    }
}
