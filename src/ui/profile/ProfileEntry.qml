import QtQuick
import QtQuick.Layouts
import Pavlune.Design

// One of the hub's three large entries: an icon in a circle, a red dot at its top right when
// `dot` is set, the label below.
Tappable {
    id: entry
    property string iconName
    property string label
    property color tint: Pva.iconBlue
    property color tintBg: Pva.iconBlueBg
    property bool dot: false
    text: label
    radius: 12
    padding: 8
    Accessible.description: dot ? "有未读" : ""
    background: Item {}
    contentItem: ColumnLayout {
        spacing: 8
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 46
            implicitHeight: 46
            radius: 23
            color: entry.tintBg
            PvaIcon {
                anchors.centerIn: parent
                name: entry.iconName
                size: 22
                color: entry.tint
            }
            Rectangle {
                objectName: "unreadDot"
                visible: entry.dot
                width: 10
                height: 10
                radius: 5
                x: parent.width - 9
                y: -1
                color: Pva.red
                border.width: 1.5
                border.color: Pva.card
            }
        }
        PvaText {
            Layout.alignment: Qt.AlignHCenter
            text: entry.label
            textStyle: Pva.sub
        }
    }
}
