import QtQuick
import QtQuick.Controls

// A page's sub-pages stacked over it. `push(component, properties, onResult)` opens a sub-page
// with its arguments; `pop(result)` closes the top one and hands `result` to its opener's
// `onResult`. A sub-page left by Escape or its back button (`pop()`) gives undefined. The first
// page is never popped: Escape there is left to the page's host.
FocusScope {
    id: root
    property alias initialItem: stack.initialItem
    readonly property alias depth: stack.depth
    readonly property alias currentItem: stack.currentItem
    readonly property alias view: stack
    property var _callbacks: []

    function push(component, properties, onResult) {
        const page = stack.push(component, properties || {})
        if (!page)
            return null
        _callbacks.push(onResult || null)
        page.forceActiveFocus()
        return page
    }
    function pop(result) {
        if (stack.depth <= 1)
            return false
        const callback = _callbacks.pop()
        stack.pop()
        if (stack.currentItem)
            stack.currentItem.forceActiveFocus()
        if (callback)
            callback(result)
        return true
    }

    StackView {
        id: stack
        anchors.fill: parent
        focus: true
        Keys.onShortcutOverride: event => { event.accepted = event.key === Qt.Key_Escape && stack.depth > 1 }
        Keys.onEscapePressed: event => { event.accepted = root.pop(undefined) }
    }
}
