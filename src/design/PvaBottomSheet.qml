import QtQuick
import QtQuick.Controls
import Pavlune.Design

// A modal sheet at the foot of the window that the user resizes by dragging its handle (or with
// the arrow keys on it) between `minHeight` and `maxHeight`, fractions of the window's height; it
// opens at `initialHeight`. Dragging it below its least height closes it. `finish(value)` closes
// it with a value; any other close finishes with undefined. Open one with `PvaKit.sheet`.
PvaPopup {
    id: sheet
    property real minHeight: 0.25
    property real initialHeight: 0.5
    property real maxHeight: 0.9
    property real fraction: Math.max(minHeight, Math.min(maxHeight, initialHeight))
    property Component content
    property var result
    property bool done: false
    signal finished(var value)

    function finish(value) {
        result = value
        close()
    }
    // A height the user asked for, kept within the sheet's bounds.
    function resize(to) {
        fraction = Math.max(minHeight, Math.min(maxHeight, to))
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height * fraction : 0
    y: parent ? parent.height - height : 0
    padding: 0
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: Item { // qmllint disable deferred-property-id
        Tappable {
            id: handle
            objectName: "sheetHandle"
            text: "调整高度"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 24
            background: Item {}
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 36
                    height: 4
                    radius: 2
                    color: Pva.divider
                }
            }
            Keys.onUpPressed: sheet.resize(sheet.fraction + 0.1)
            Keys.onDownPressed: sheet.resize(sheet.fraction - 0.1)
            DragHandler {
                id: drag
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                property real startFraction
                onActiveChanged: {
                    if (active) {
                        startFraction = sheet.fraction
                    } else if (sheet.parent && startFraction - translation.y / sheet.parent.height < sheet.minHeight - 0.1) {
                        sheet.close()
                    }
                }
                onTranslationChanged: {
                    if (active && sheet.parent)
                        sheet.resize(startFraction - translation.y / sheet.parent.height)
                }
            }
        }
        Loader {
            id: loader
            anchors.top: handle.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            sourceComponent: sheet.content
            focus: true
        }
    }
    onClosed: {
        if (done)
            return
        done = true
        finished(result)
        destroy()
    }
}
