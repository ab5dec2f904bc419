import QtQuick
import QtQuick.Controls
import Pavlune

ApplicationWindow {
    id: window
    width: 1180
    height: 760
    visible: true
    title: services.app ? services.app.title : "pavlune"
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

    // The chat shell's screens take this place; until then a plain sign that start-up is done.
    Label {
        objectName: "chatHome"
        anchors.centerIn: parent
        visible: services.ready
        text: services.app ? services.app.title : ""
        color: "#1F2329"
        font.pixelSize: 20
    }
}
