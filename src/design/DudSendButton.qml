import QtQuick
import QtQuick.Shapes
import Pavlune.Design

// The round send button with its drawn arrow; disabled it shows at 40 % and ignores taps.
Tappable {
    id: button
    property real size: 40
    signal sendRequested()
    tappable: enabled
    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    padding: 0
    opacity: enabled ? 1 : 0.4
    onTapped: sendRequested()

    background: Rectangle {
        radius: button.radius
        color: DudPalette.accent
    }
    // Made with its owner, not deferred: names inside it are read from outside it.
    contentItem: panel
    readonly property Item panel: Item {
        Shape {
            id: arrow
            readonly property real w: 18.8
            readonly property real h: 18.8
            anchors.centerIn: parent
            width: w
            height: h
            ShapePath {
                strokeColor: ThemeColors.onSolid
                strokeWidth: 0.1 * arrow.w
                fillColor: ThemeColors.transparent
                capStyle: ShapePath.RoundCap
                startX: arrow.w / 2; startY: 0.92 * arrow.h
                PathLine { x: arrow.w / 2; y: 0.08 * arrow.h }
                PathMove { x: arrow.w / 2 - 0.26 * arrow.w; y: 0.08 * arrow.h + 0.26 * arrow.w }
                PathLine { x: arrow.w / 2; y: 0.08 * arrow.h }
                PathLine { x: arrow.w / 2 + 0.26 * arrow.w; y: 0.08 * arrow.h + 0.26 * arrow.w }
            }
        }
    }
}
