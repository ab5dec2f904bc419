import QtQuick
import QtQuick.Controls
import Pavlune.Design

// A popup over the whole window in the language's font and the window's palette. Popups follow
// the window's font and palette by themselves only when it is an ApplicationWindow; the program's
// window is a plain one, where a popup made before a theme change would keep the old colours.
Popup {
    id: popup
    // What assistive technology calls the popup. Its node is the popup's own item, the content's parent.
    property string accessibleName
    readonly property Item accessibleNode: contentItem ? contentItem.parent : null
    // Tab never rests on a control the popup's scroll areas have clipped.
    readonly property FocusScroller focusScroller: FocusScroller { scope: popup.accessibleNode }
    onAccessibleNodeChanged: {
        if (accessibleNode)
            accessibleNode.Accessible.name = Qt.binding(() => accessibleName)
    }

    parent: Overlay.overlay
    font.family: PvaLanguage.fontFamily
    // The overlay is known only once the popup is placed in a window. The binding holds the overlay
    // itself, not `parent`, which turns null while the popup goes.
    onParentChanged: {
        const overlay = parent
        if (overlay)
            palette = Qt.binding(() => overlay.palette)
    }
}
