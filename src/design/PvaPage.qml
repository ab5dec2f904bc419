import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A feature page: background and flat top bar in `bg`, the title at the left in `h1`, the actions
// at the right end of the bar; the children fill the rest. A page opened over the window is
// `closable`: its bar ends with a close button, which asks its host to close it. On a wide window
// the bar and the body keep `Pva.pageWidth`, centred, unless the page draws over the whole
// window (`wide`). Every scroll area of the body scrolls by the wheel, the touchpad, a drag and
// PgUp, PgDn, Home and End (`PageScroller`).
Page {
    id: page
    property alias actions: actionRow.children
    property bool closable: false
    property bool wide: false
    default property alias body: content.data
    signal closeRequested()
    // Tab never rests on a control the page's scroll areas have clipped.
    readonly property FocusScroller focusScroller: FocusScroller { scope: page }

    // F5 refreshes a page whose actions hold a refresh action.
    Keys.onPressed: event => {
        if (content.scrollByKey(event.key)) {
            event.accepted = true
            return
        }
        if (event.key !== Qt.Key_F5)
            return
        for (let i = 0; i < actions.length; ++i) {
            if (actions[i].refreshAction && actions[i].visible) {
                actions[i].triggered()
                event.accepted = true
            }
        }
    }

    background: Rectangle { color: Pva.bg }
    header: Rectangle {
        implicitHeight: 56
        color: Pva.bg
        RowLayout {
            readonly property real side: (parent.width - content.width) / 2
            anchors.fill: parent
            anchors.leftMargin: side + 16
            anchors.rightMargin: side + 8
            PvaText {
                Layout.fillWidth: true
                text: page.title
                textStyle: Pva.h1
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Row {
                id: actionRow
                spacing: 4
            }
            DudIconButton {
                objectName: "pageBack"
                visible: page.closable
                iconName: "close"
                tooltip: PvaT.t("common.close", "关闭")
                onTapped: page.closeRequested()
            }
        }
    }
    PageScroller {
        id: content
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.wide ? parent.width : Math.min(parent.width, Pva.pageWidth)
    }
}
