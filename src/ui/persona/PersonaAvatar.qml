import QtQuick
import Pavlune.Design
import Pavlune.Persona

// A persona's picture in a circle over the blue-to-cyan gradient: the image at `source` (decoded
// at display size off the loop, never from the image cache), else the default logo, else a robot.
Item {
    id: avatar
    property string source
    property real size: 38
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        clip: true
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Pva.iconBlue }
            GradientStop { position: 1; color: Pva.iconCyan }
        }
        Image {
            id: picture
            anchors.fill: parent
            source: avatar.source
            visible: status === Image.Ready
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: false
            sourceSize.width: avatar.size * 2
            sourceSize.height: avatar.size * 2
        }
        Image {
            id: logo
            anchors.fill: parent
            visible: !picture.visible && status === Image.Ready
            source: !picture.visible ? "qrc:/assets/logo/pavlune_deer.png" : ""
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            sourceSize.width: avatar.size * 2
            sourceSize.height: avatar.size * 2
        }
        PvaIcon {
            anchors.centerIn: parent
            visible: !picture.visible && !logo.visible
            name: "smart_toy"
            size: avatar.size * 0.45
            color: Pva.onPrimary
        }
    }
}
