import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.ModelStore
import Pavlune.PageHost

// The files of one hub repository: its GGUF files with their downloads, or the quantised sibling
// repositories when it has none. The poll runs only while the window shows and is not minimised.
Item {
    id: sheet
    objectName: "filesSheet"
    property FilesSheetController controller
    signal closeRequested()

    // The poll runs only while the window shows and is not minimised (an inactive window still
    // shows the progress).
    readonly property bool windowShown: sheet.Window.window !== null && sheet.Window.window.visible
                                        && sheet.Window.window.visibility !== Window.Minimized
    onWindowShownChanged: if (sheet.controller) sheet.controller.resumed = sheet.windowShown

    PvaToast { id: toast; duration: 4000 }
    Component.onCompleted: {
        if (!sheet.controller)
            return
        sheet.controller.resumed = sheet.windowShown
        sheet.controller.toast.connect(toast.show)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PvaText { Layout.fillWidth: true; text: sheet.controller.repoName; font.weight: Font.Medium; elide: Text.ElideRight }
                PvaText { Layout.fillWidth: true; text: sheet.controller.repoDesc; textStyle: Pva.caption; color: Pva.textDim; elide: Text.ElideRight }
            }
            DudIconButton {
                objectName: "filesSheetClose"
                iconName: "close"
                tooltip: "关闭"
                onTapped: sheet.closeRequested()
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ProgressRing {
                anchors.centerIn: parent
                width: 22
                height: 22
                color: Pva.primary
                visible: sheet.controller.body === "loading" || sheet.controller.body === "searching"
            }
            PvaText {
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height / 2 + 20
                visible: sheet.controller.body === "searching"
                text: "该仓库没有 GGUF，正在魔搭自动搜索量化版…"
                textStyle: Pva.sub
            }
            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 10
                visible: sheet.controller.body === "error" || sheet.controller.body === "none"
                         || sheet.controller.body === "quantError"
                PvaText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    textStyle: Pva.sub
                    text: sheet.controller.body === "error" ? sheet.controller.error
                        : sheet.controller.body === "quantError" ? sheet.controller.quantError
                        : "该仓库没有可直接下载的 GGUF 文件，也未在魔搭搜到含 GGUF 的量化版仓库"
                }
                PvaButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: sheet.controller.body !== "none"
                    label: sheet.controller.body === "error" ? "重试" : "重试搜索量化版"
                    iconName: "refresh"
                    onTapped: sheet.controller.body === "error" ? sheet.controller.retryFiles() : sheet.controller.retryQuant()
                }
            }
            // The list's header is a component a ListView cannot make bound on Qt 6.4 ("Component is
            // not ready"), and the store page's sheet makes this file in a loader, so it stays unbound
            // and the lists' headers and delegates read its names so.
            // qmllint disable unqualified
            ListView {
                objectName: "filesList"
                anchors.fill: parent
                visible: sheet.controller.body === "files"
                clip: true
                spacing: 8
                model: sheet.controller.files
                delegate: RowLayout {
                    id: row
                    required property var modelData
                    required property int index
                    width: sheet.width - 32
                    spacing: 10
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        PvaText { Layout.fillWidth: true; text: row.modelData.name; font.weight: Font.Medium; elide: Text.ElideRight }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 6
                            visible: row.modelData.status === "running"
                            radius: 4
                            color: Pva.divider
                            Rectangle {
                                width: parent.width * row.modelData.progress
                                height: parent.height
                                radius: 4
                                color: Pva.primary
                            }
                        }
                        PvaText { text: row.modelData.line; textStyle: Pva.caption; color: Pva.textDim }
                        PvaText {
                            Layout.fillWidth: true
                            visible: row.modelData.endedLine.length > 0
                            text: row.modelData.endedLine
                            textStyle: Pva.caption
                            color: Pva.red
                            wrapMode: Text.Wrap
                        }
                    }
                    PvaTag {
                        visible: row.modelData.status === "running" || row.modelData.status === "done"
                        text: row.modelData.status === "running" ? "下载中" : "已下载"
                        tint: row.modelData.status === "running" ? Pva.primary : Pva.green
                    }
                    PvaButton {
                        objectName: "fileDownload_" + row.index
                        visible: row.modelData.action.length > 0
                        enabled: !row.modelData.starting
                        label: row.modelData.action
                        // Every row has its own "下载": the name says which file it fetches.
                        Accessible.name: row.modelData.action + " " + row.modelData.name
                        iconName: "download"
                        onTapped: sheet.controller.download(row.index)
                    }
                }
            }
            ListView {
                objectName: "siblingList"
                anchors.fill: parent
                visible: sheet.controller.body === "siblings"
                clip: true
                spacing: 8
                header: PvaText {
                    width: sheet.width - 32
                    bottomPadding: 8
                    text: sheet.controller.quantIntro
                    textStyle: Pva.sub
                    wrapMode: Text.Wrap
                }
                model: sheet.controller.quantRepos
                delegate: PvaCard {
                    id: sibling
                    required property var modelData
                    required property int index
                    width: sheet.width - 32
                    tappable: true
                    accessibleName: sibling.modelData.name
                    onTapped: sheet.controller.switchRepo(sibling.index)
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        PvaIcon { name: "auto_awesome"; color: Pva.primary }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            PvaText { Layout.fillWidth: true; text: sibling.modelData.name; elide: Text.ElideRight }
                            PvaText { Layout.fillWidth: true; text: sibling.modelData.path; textStyle: Pva.caption; color: Pva.textDim; elide: Text.ElideRight }
                        }
                        PvaTag { text: sibling.modelData.count; tint: Pva.green }
                        PvaIcon { name: "chevron_right"; color: Pva.textDim }
                    }
                }
            }
            // qmllint enable unqualified
        }
    }
    PvaToastView { toast: toast }
}
