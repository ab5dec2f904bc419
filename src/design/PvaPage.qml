import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PavluneUi

// A feature page: background and flat top bar in `bg`, the title at the left in `h1`, the actions
// at the right end of the bar; the children fill the rest.
Page {
    id: page
    property list<Item> actions
    default property alias body: content.data

    background: Rectangle { color: Pva.bg }
    header: Rectangle {
        implicitHeight: 56
        color: Pva.bg
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            PvaText {
                Layout.fillWidth: true
                text: page.title
                textStyle: Pva.h1
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Row {
                spacing: 4
                children: page.actions
            }
        }
    }
    Item {
        id: content
        anchors.fill: parent
    }
}
