pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Workspace

// "远端目录": the remote host's folders over SFTP, read-only. The listing is a virtualised list, so
// a folder of thousands of entries scrolls smoothly; names are shown as plain text.
PvaPage {
    id: page
    objectName: "sshBrowser"
    property SshBrowserController controller
    signal back()
    title: "远端目录"
    closable: true
    onCloseRequested: page.back()
    Component.onCompleted: if (page.controller) page.controller.load("")

    actions: [
        PvaRefreshAction {
            objectName: "sshBrowserRefresh"
            onTriggered: page.controller.reload()
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            DudIconButton {
                objectName: "sshBrowserUp"
                iconName: "arrow_upward"
                tooltip: "上级目录"
                enabled: page.controller.canGoUp
                color: page.controller.path !== "" && page.controller.path !== "/" ? Pva.primary : Pva.textDim
                onTapped: page.controller.goUp()
            }
            PvaText {
                objectName: "sshBrowserPath"
                Layout.fillWidth: true
                textStyle: Pva.sub
                elide: Text.ElideMiddle
                text: page.controller.loading && page.controller.path === "" ? "连接中…" : page.controller.path
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        PvaText {
            Layout.fillWidth: true
            font.pixelSize: 11
            color: Pva.textDim
            wrapMode: Text.Wrap
            text: page.controller.hostLine
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ProgressRing {
                anchors.centerIn: parent
                width: 22
                height: 22
                color: Pva.primary
                visible: page.controller.loading
            }
            PvaCard {
                width: parent.width
                visible: !page.controller.loading && page.controller.error !== ""
                accessibleName: page.controller.error
                ColumnLayout {
                    width: parent.width
                    PvaText {
                        objectName: "sshBrowserError"
                        Layout.fillWidth: true
                        text: page.controller.error
                        font.pixelSize: 13
                        color: Pva.red
                        wrapMode: Text.Wrap
                    }
                    PvaButton {
                        objectName: "sshBrowserRetry"
                        Layout.alignment: Qt.AlignRight
                        filled: true
                        label: "重试"
                        onTapped: page.controller.reload()
                    }
                }
            }
            PvaCard {
                width: parent.width
                visible: !page.controller.loading && page.controller.error === "" && list.count === 0
                accessibleName: "空目录"
                PvaEmpty { text: "空目录"; icon: "folder_open" }
            }
            ListView {
                id: list
                objectName: "sshBrowserList"
                anchors.fill: parent
                visible: !page.controller.loading && page.controller.error === "" && list.count > 0
                clip: true
                model: page.controller.entries
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Column {
                    id: row
                    required property int index
                    required property string name
                    required property bool isDir
                    required property string subtitle
                    width: ListView.view.width
                    PvaTileDivider { visible: row.index > 0 }
                    PvaIconTile {
                        iconName: row.isDir ? "folder" : "description"
                        iconBg: row.isDir ? Pva.iconGoldBg : Pva.iconBlueBg
                        iconColor: row.isDir ? Pva.iconGold : Pva.iconBlue
                        title: row.name
                        subtitle: row.subtitle
                        showChevron: row.isDir
                        tappable: row.isDir
                        onTapped: page.controller.open(row.index)
                    }
                }
            }
        }
    }
}
