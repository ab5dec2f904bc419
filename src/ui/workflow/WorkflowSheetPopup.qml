import QtQuick
import QtQuick.Controls
import Pavlune.Design

// A sheet at the foot of the window, 70 % of its height, that holds a run's result or the history;
// Escape or a press outside closes it.
PvaPopup {
    id: popup
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height * 0.7 : 0
    y: parent ? parent.height - height : 0
    padding: 0
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
}
