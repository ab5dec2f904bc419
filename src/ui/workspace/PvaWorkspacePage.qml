import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Workspace

// "工作区域": the local and the SSH workspace, which one is current, creation, renaming, deletion,
// the SSH form and the read-only remote browser pushed over the page.
FocusScope {
    id: root
    objectName: "workspacePage"
    property WorkspacePageController controller
    property bool closable: true
    // The controllers of the form and the browser being opened: their views are made at once.
    property SshFormController formController: null
    property SshBrowserController browserController: null
    property var openSheet: null
    signal closeRequested()

    function overlay() { return root.Window.window ? root.Window.window.contentItem : root }
    function openForm() {
        root.formController = root.controller.sshForm()
        formDialog.createObject(root.overlay(), { controller: root.formController, page: root.controller })
        root.formController = null
    }
    function openBrowser() {
        root.browserController = root.controller.sshBrowser()
        if (!root.browserController)
            return
        const opened = root.browserController
        stack.push(browserPage, { controller: opened }, function () { opened.close() })
        root.browserController = null
    }
    function rename() {
        const prompt = PvaKit.prompt(root, "重命名工作区", "显示名称", root.controller.localName)
        prompt.finished.connect(function (text) {
            if (text !== undefined && root.controller)
                root.controller.rename(text)
        })
    }
    function removeLocal() {
        const d = root.controller.deleteLocalDialog()
        if (d.length < 2)
            return
        const confirm = PvaKit.confirm(root, d[0], d[1], "确定")
        confirm.finished.connect(function (yes) { if (yes && root.controller) root.controller.deleteLocal() })
    }
    function removeSsh() {
        const confirm = PvaKit.confirm(root, "删除 SSH 工作区配置？", "将清除本机加密保存的连接配置与凭据；不会断开远端任何服务。", "确定")
        confirm.finished.connect(function (yes) { if (yes && root.controller) root.controller.deleteSsh() })
    }
    function createSheet() {
        root.openSheet = PvaKit.sheet(root.overlay(), createChoices, { min: 0.3, initial: 0.4, max: 0.6 })
        root.openSheet.finished.connect(function () { if (root) root.openSheet = null })
    }
    // A tile of the creation sheet: the sheet closes first, then the creation runs.
    function chooseCreate(choice) {
        if (root.openSheet)
            root.openSheet.close()
        if (choice === "local")
            root.controller.createLocal()
        else
            root.openForm()
    }

    PvaToast { id: toast; duration: 4000 }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.load()
    }
    Component { id: formDialog; SshFormDialog {} }
    Component { id: browserPage; SshBrowserPage { onBack: stack.pop(undefined) } } // qmllint disable unqualified
    Component {
        id: createChoices
        ColumnLayout {
            spacing: 6
            PvaText { Layout.leftMargin: 16; text: "新建工作区"; textStyle: Pva.h2 }
            PvaIconTile {
                Layout.fillWidth: true
                iconName: "computer"
                title: "本地工作区"
                subtitle: "在 App 沙箱内创建真实可写目录"
                tappable: true
                onTapped: root.chooseCreate("local") // qmllint disable unqualified
            }
            PvaIconTile {
                Layout.fillWidth: true
                iconName: "dns"
                iconBg: Pva.iconPurpleBg
                iconColor: Pva.iconPurple
                title: "SSH 远程工作区"
                subtitle: "真实 SSH 握手认证（密码/私钥），sftp 浏览远端目录"
                tappable: true
                onTapped: root.chooseCreate("ssh") // qmllint disable unqualified
            }
        }
    }

    PvaPageStack {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: PvaPage {
            title: "工作区域"
            closable: root.closable
            onCloseRequested: root.closeRequested()
            actions: [
                PvaRefreshAction {
                    objectName: "workspaceReload"
                    onTriggered: root.controller.load()
                },
                DudIconButton {
                    objectName: "workspaceAdd"
                    iconName: "add"
                    tooltip: "新建工作区"
                    onTapped: root.createSheet()
                }
            ]
            Flickable {
                anchors.fill: parent
                contentHeight: body.implicitHeight + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                ColumnLayout {
                    id: body
                    x: 16
                    y: 8
                    width: parent.width - 32
                    spacing: 10
                    PvaGroupTitle { title: "工作区" }
                    ProgressRing {
                        width: 22
                        height: 22
                        color: Pva.primary
                        visible: root.controller.loading
                    }
                    PvaCard {
                        Layout.fillWidth: true
                        visible: !root.controller.loading && root.controller.error !== ""
                        accessibleName: root.controller.error
                        PvaText { width: parent.width; text: root.controller.error; textStyle: Pva.sub; wrapMode: Text.Wrap }
                    }
                    WorkspaceLocalCard {
                        Layout.fillWidth: true
                        visible: !root.controller.loading && root.controller.error === "" && root.controller.root !== ""
                        controller: root.controller
                        onChosen: value => {
                            if (value === "current")
                                root.controller.setLocalCurrent()
                            else if (value === "rename")
                                root.rename()
                            else if (value === "delete")
                                root.removeLocal()
                        }
                    }
                    WorkspaceSshCard {
                        Layout.fillWidth: true
                        visible: !root.controller.loading && root.controller.error === "" && root.controller.hasSsh
                        controller: root.controller
                        onOpened: root.openBrowser()
                        onChosen: value => {
                            if (value === "current")
                                root.controller.setSshCurrent()
                            else if (value === "rename")
                                root.openForm()
                            else if (value === "delete")
                                root.removeSsh()
                        }
                    }
                    PvaCard {
                        Layout.fillWidth: true
                        visible: !root.controller.loading && root.controller.error === "" && root.controller.root === ""
                                 && !root.controller.hasSsh
                        accessibleName: "还没有工作区"
                        PvaEmpty { text: "还没有工作区，点右上角「+」新建本地或 SSH 工作区"; icon: "folder_open" }
                    }
                    PvaGroupTitle { title: "新建工作区" }
                    PvaCard {
                        Layout.fillWidth: true
                        insets: 0
                        ColumnLayout {
                            width: parent.width
                            spacing: 0
                            PvaIconTile {
                                objectName: "workspaceNewLocal"
                                Layout.fillWidth: true
                                iconName: "computer"
                                title: "本地工作区"
                                subtitle: "App 沙箱内真实目录（device_file mkdir）"
                                tappable: true
                                onTapped: root.controller.createLocal()
                            }
                            PvaTileDivider {}
                            PvaIconTile {
                                objectName: "workspaceNewSsh"
                                Layout.fillWidth: true
                                iconName: "dns"
                                iconBg: Pva.iconPurpleBg
                                iconColor: Pva.iconPurple
                                title: "SSH 远程工作区"
                                subtitle: "连接自己的服务器（真实握手认证 + sftp 浏览）"
                                tappable: true
                                onTapped: root.openForm()
                            }
                        }
                    }
                    PvaText {
                        Layout.fillWidth: true
                        textStyle: Pva.caption
                        wrapMode: Text.Wrap
                        text: "工作区为 Agent 提供隔离的可写目录。SSH 远程工作区基于 libssh 与远端完成真实 TCP + SSH 握手与认证（密码 / 私钥，私钥可带口令）：「连接测试」会实际登录远端、执行 `echo ok` 验证命令通道，并取回 `uname -a` 系统信息；点远端条目可用真实 sftp 浏览目录。连接配置与凭据加密存于本机（系统密钥环），不落明文磁盘。将远端设为当前工作区后仅用于浏览与展示，Agent 写文件仍在本地沙箱目录进行。"
                    }
                }
            }
        }
    }
}
