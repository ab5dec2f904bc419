pragma ComponentBehavior: Bound
import QtQuick
import Pavlune.Design

// Three dots that bounce one after another while a reply has no answer text yet. Hidden, they stand
// still, so the list's footer asks for no frames between turns.
Item {
    id: indicator
    implicitWidth: dots.implicitWidth + 12 + 24 + 24
    implicitHeight: 7 + 6 + 20 + 8

    Row {
        id: dots
        x: 12 + 12
        y: 10 + 6
        Repeater {
            model: 3
            Item {
                id: slot
                required property int index
                width: 11
                height: 7
                Rectangle {
                    id: dot
                    x: 2
                    width: 7
                    height: 7
                    radius: 3.5
                    color: RudoTheme.colors.mutedForeground
                    opacity: 0.6
                    SequentialAnimation on y {
                        id: bounce
                        running: false
                        loops: Animation.Infinite
                        NumberAnimation { from: 0; to: -6; duration: 600; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: -6; to: 0; duration: 600; easing.type: Easing.InOutQuad }
                    }
                }
                // Each dot starts 180 ms after the one before; a removed indicator starts nothing.
                Timer {
                    interval: slot.index * 180
                    running: indicator.visible
                    onTriggered: bounce.start()
                }
                Connections {
                    target: indicator
                    function onVisibleChanged() {
                        if (!indicator.visible)
                            bounce.stop()
                    }
                }
            }
        }
    }
}
