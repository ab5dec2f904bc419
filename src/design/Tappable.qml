import QtQuick
import QtQuick.Templates as T
import PavluneUi

// The base of every tappable control: reached with Tab, acts on a click, Enter, Return or Space,
// shows the press and hover highlight and a focus ring. `tapped` fires only while `tappable`.
T.AbstractButton {
    id: control
    property bool tappable: true
    property real radius: 0
    property color highlightColor: DudPalette.highlight
    property color splashColor: DudPalette.splash
    signal tapped()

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
    onClicked: activate()
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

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
