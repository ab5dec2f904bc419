import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.UpdateGate

// The update dialog over an UpdateDialogController: offers the release, then shows the download's
// progress, sizes and speed, and the outcome. Nothing outside it closes it; while the download runs
// it has no button at all. It closes itself when its controller says so.
PvaPopup {
    id: dialog
    property var controller

    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 360, 380)
    padding: 22
    Overlay.modal: Rectangle { color: ThemeColors.modalDim }
    onClosed: destroy()

    Connections {
        target: dialog.controller
        function onClosed() { dialog.close() }
    }

    background: Rectangle {
        radius: 18
        color: Pva.card
    }

    contentItem: Column {
        spacing: 12
        PvaText {
            objectName: "updateTitle"
            width: parent.width
            text: dialog.controller ? dialog.controller.title : ""
            textStyle: Pva.h2
        }
        PvaText {
            objectName: "updateText"
            width: parent.width
            text: dialog.controller ? dialog.controller.text : ""
            textStyle: Pva.body
        }
        Column {
            visible: dialog.controller && dialog.controller.state === "idle"
            width: parent.width
            spacing: 4
            Text {
                textFormat: Text.PlainText
                text: dialog.controller ? dialog.controller.notesHeading : ""
                color: Pva.text
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            PvaText {
                width: parent.width
                text: dialog.controller ? dialog.controller.notes : ""
                textStyle: Pva.sub
            }
        }
        Column {
            visible: dialog.controller && dialog.controller.state === "downloading"
            width: parent.width
            spacing: 6
            ProgressBar {
                objectName: "updateProgress"
                width: parent.width
                indeterminate: !dialog.controller || dialog.controller.progress < 0
                value: dialog.controller ? Math.max(0, dialog.controller.progress) : 0
            }
            Text {
                textFormat: Text.PlainText
                objectName: "updateSizeLine"
                text: dialog.controller ? dialog.controller.sizeLine : ""
                color: Pva.textDim
                font.pixelSize: 11
            }
        }
        Row {
            anchors.right: parent.right
            topPadding: 6
            spacing: 10
            PvaButton {
                objectName: "updateSecondary"
                visible: label.length > 0
                label: dialog.controller ? dialog.controller.secondaryAction : ""
                tint: Pva.textSub
                width: implicitContentWidth + leftPadding + rightPadding
                height: implicitContentHeight + topPadding + bottomPadding
                onTapped: dialog.controller.close()
            }
            PvaButton {
                objectName: "updatePrimary"
                visible: label.length > 0
                label: dialog.controller ? dialog.controller.primaryAction : ""
                filled: true
                width: implicitContentWidth + leftPadding + rightPadding
                height: implicitContentHeight + topPadding + bottomPadding
                onTapped: dialog.controller.primary()
            }
        }
    }
}
