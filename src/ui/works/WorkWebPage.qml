import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Works

// A website work: what became of the last open, and the button that hands the page to the
// desktop's default program. Nothing opens without the button.
PvaPage {
    id: web
    objectName: "workWeb"
    property WorkWebController controller
    title: controller ? controller.title : ""
    ColumnLayout {
        x: 16
        width: parent.width - 32
        spacing: 12
        PvaCard {
            Layout.fillWidth: true
            accessibleName: web.controller.status
            RowLayout {
                width: parent.width
                spacing: 12
                PvaIcon {
                    name: "desktop_windows"
                    size: 22
                    color: Pva.iconBlue
                }
                PvaText {
                    objectName: "workWebStatus"
                    Layout.fillWidth: true
                    text: web.controller.status
                    wrapMode: Text.WrapAnywhere
                }
            }
        }
        PvaButton {
            objectName: "workWebOpen"
            Layout.alignment: Qt.AlignHCenter
            filled: true
            focus: true
            label: "用系统默认程序打开"
            iconName: "open_in_new"
            onTapped: web.controller.openWithSystem()
        }
    }
}
