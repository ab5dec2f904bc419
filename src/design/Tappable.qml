import QtQuick
import QtQuick.Templates as T
import Pavlune.Design

// The base of every tappable control: reached with Tab, acts on a click, Enter, Return or Space,
// shows the press and hover highlight and a focus ring. `tapped` fires only while `tappable`.
// With `longPressable`, `longPressed` fires on a long press, on the desktop's form of it (a right
// click) and on the keyboard's (the Menu key or Shift+F10).
T.AbstractButton {
    id: control
    property bool tappable: true
    property bool longPressable: false
    property real radius: 0
    property color highlightColor: DudPalette.highlight
    property color splashColor: DudPalette.splash
    signal tapped()
    signal longPressed()

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    hoverEnabled: tappable
    focusPolicy: tappable ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    // A hidden control (or one inside a hidden row) is not offered to assistive technology.
    Accessible.ignored: !visible
    Accessible.onPressAction: control.activate()

    function activate() {
        if (tappable)
            tapped()
    }
    // A right click reaches the button as a click too when a handler of it took the press; the
    // click of the same release is no tap. Reset on the next turn of the loop.
    property bool _rightRelease: false
    onClicked: {
        if (!_rightRelease)
            activate()
    }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    function activateLong() {
        if (longPressable)
            longPressed()
    }
    onPressAndHold: activateLong()
    Keys.onMenuPressed: activateLong()
    Keys.onPressed: event => {
        if (longPressable && event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            event.accepted = true
            activateLong()
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: control.longPressable
        onTapped: {
            control._rightRelease = true
            // Qt 6.4's qmllint takes Qt.callLater for a property of unknown type.
            Qt.callLater(() => control._rightRelease = false) // qmllint disable type
            control.activateLong()
        }
    }

    // The press and hover highlight, drawn above the control's own background.
    Rectangle {
        parent: control.background
        anchors.fill: parent
        visible: control.tappable && (control.down || control.hovered)
        radius: control.radius
        color: control.down ? control.splashColor : control.highlightColor
    }
    Rectangle {
        parent: control.background
        anchors.fill: parent
        anchors.margins: -2
        visible: control.visualFocus
        radius: control.radius + 2
        color: ThemeColors.transparent
        border.width: 2
        border.color: DudPalette.accent
    }
}
