import QtQuick
import QtQuick.Controls
import Pavlune

ApplicationWindow {
    id: window
    width: 1180
    height: 760
    visible: true
    title: "pavlune"
    color: "#F7F8FA"

    PavluneServices {
        id: services
    }

    // Start-up: a small thin ring on a light background until the services are ready.
    BusyIndicator {
        objectName: "startupRing"
        anchors.centerIn: parent
        width: 28
        height: 28
        running: !services.ready
        visible: running
    }
}
