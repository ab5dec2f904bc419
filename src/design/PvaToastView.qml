import QtQuick
import Pavlune.Design

// Where a page's toast shows: floating at the foot of the page, 12 from its edges, red for errors.
// The messages come from `toast` (a PvaToast, which holds the timing and the queue).
Rectangle {
    id: view
    required property PvaToast toast
    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.margins: 12
    visible: toast.showing
    z: 100
    implicitHeight: label.implicitHeight + 24
    radius: 10
    color: toast.error ? Pva.red : Pva.text
    Accessible.role: Accessible.AlertMessage
    Accessible.name: toast.text
    Text {
        id: label
        objectName: "toastText"
        anchors.fill: parent
        anchors.margins: 12
        verticalAlignment: Text.AlignVCenter
        text: view.toast.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Pva.bg
        font.pixelSize: 14
    }
    TapHandler {
        onTapped: view.toast.dismiss()
    }
}
