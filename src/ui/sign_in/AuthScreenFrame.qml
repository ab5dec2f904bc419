import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.SignIn

// The frame of a sign-in screen: the page colour, the back control at the left and the close
// control at the right when asked for, the title, and the screen's column below.
Rectangle {
    id: frame
    property var controller
    property string title
    property bool back: false
    property bool close: true
    default property alias body: column.data
    color: RudoTheme.colors.background

    DudIconButton {
        objectName: "backControl"
        visible: frame.back
        x: 8
        y: 8
        iconName: "arrow_back"
        color: RudoTheme.colors.foreground
        tooltip: "返回"
        onTapped: frame.controller.goBack()
    }
    DudIconButton {
        objectName: "closeControl"
        visible: frame.close
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 8
        iconName: "close"
        color: RudoTheme.colors.mutedForeground
        tooltip: "关闭"
        onTapped: frame.controller.goTo(AuthController.LoginLanding)
    }
    ColumnLayout {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        y: 64
        width: Math.min(400, frame.width - 48)
        spacing: 14
        Text {
            textFormat: Text.PlainText
            objectName: "screenTitle"
            visible: frame.title.length > 0
            Layout.fillWidth: true
            text: frame.title
            font.pixelSize: 17
            font.bold: true
            color: RudoTheme.colors.foreground
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
}
