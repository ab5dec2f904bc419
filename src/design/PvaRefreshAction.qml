import QtQuick
import Pavlune.Design

// The refresh of a page that a touch screen pulls down: an icon button for the page's `actions`.
// F5 anywhere in the page triggers it too (the page passes the key on), only in the page that has
// the focus, so a sub-page over its page refreshes alone.
DudIconButton {
    id: action
    readonly property bool refreshAction: true
    signal triggered()
    iconName: "refresh"
    tooltip: "刷新"
    onTapped: action.triggered()
}
