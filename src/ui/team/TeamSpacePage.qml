pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Team

// One team space: who acts, the members and their roles, the shared files and the audit log.
// Removing a member acts at once; deleting a file asks first.
PvaPage {
    id: root
    objectName: "teamSpacePage"
    property TeamSpaceController controller
    title: root.controller.title

    function addMember() {
        const dialog = PvaKit.form(root, "添加成员", [
            { key: "name", label: "成员名称", hint: "成员名称" },
            { key: "role", label: "角色", kind: "choice", options: root.controller.roleChoices, value: "viewer · 只读" }
        ], "添加")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true && root.controller)
                root.controller.addMember(dialog.values.name, dialog.values.role)
        })
    }
    function newFile() {
        const dialog = PvaKit.form(root, "新建 / 覆盖文件", [
            { key: "path", label: "相对路径", hint: "相对路径，如 docs/plan.md", value: "notes.md" },
            { key: "text", label: "文件内容", kind: "multiline", hint: "文件内容（UTF-8 文本）" }
        ], "保存")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true && root.controller)
                root.controller.writeFile(dialog.values.path, dialog.values.text)
        })
    }
    function deleteFile(row) {
        root.askDelete(root.controller.deleteFileDialog(row), row)
    }
    function askDelete(d, row) {
        const dialog = PvaKit.confirm(root, d.title, d.body, "删除")
        dialog.finished.connect(function (yes) {
            if (yes && root.controller)
                root.controller.deleteFile(row)
        })
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.fileOpened.connect((path, text) => PvaKit.viewText(root, path, text))
        root.controller.load()
    }

    actions: [
        PvaRefreshAction {
            objectName: "spaceRefresh"
            onTriggered: root.controller.load()
        }
    ]

    PvaToast { id: toast; duration: 4000 }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                RowLayout {
                    width: parent.width
                    spacing: 10
                    PvaIcon { name: "badge"; color: Pva.primary }
                    ComboBox {
                        objectName: "spaceActor"
                        Layout.fillWidth: true
                        model: root.controller.actorChoices
                        currentIndex: root.controller.actorIndex
                        Accessible.name: "当前身份"
                        onActivated: index => root.controller.chooseActor(index)
                    }
                    PvaTag { objectName: "spaceActorRole"; text: root.controller.actorRole }
                }
            }
            PvaGroupTitle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                title: "成员"
                trailing: PvaTextButton { objectName: "spaceAddMember"; label: "+ 添加"; onTapped: root.addMember() }
            }
            Repeater {
                model: root.controller.members
                delegate: PvaCard {
                    id: member
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        PvaIcon { name: "person"; color: Pva.textSub }
                        PvaText { Layout.fillWidth: true; text: member.modelData.name }
                        ComboBox {
                            objectName: "memberRole_" + member.index
                            model: root.controller.roles
                            currentIndex: member.modelData.roleIndex
                            Accessible.name: "角色 " + member.modelData.name
                            onActivated: index => root.controller.setRole(member.index, root.controller.roles[index])
                        }
                        DudIconButton {
                            objectName: "memberRemove_" + member.index
                            iconName: "person_remove"
                            color: Pva.red
                            tooltip: "移除 " + member.modelData.name
                            enabled: member.modelData.canRemove
                            onTapped: root.controller.removeMember(member.index)
                        }
                    }
                }
            }
            PvaGroupTitle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                title: "共享文件"
                trailing: PvaTextButton { objectName: "spaceNewFile"; label: "+ 新建"; onTapped: root.newFile() }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.files.length === 0
                PvaEmpty { width: parent.width; icon: "folder_open"; text: "空间里还没有文件" }
            }
            Repeater {
                model: root.controller.files
                delegate: PvaCard {
                    id: file
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        PvaIconTile {
                            objectName: "fileOpen_" + file.index
                            Layout.fillWidth: true
                            tappable: true
                            iconName: "description"
                            title: file.modelData.path
                            subtitle: file.modelData.size
                            showChevron: false
                            text: "打开 " + file.modelData.path
                            onTapped: root.controller.openFile(file.index)
                        }
                        DudIconButton {
                            objectName: "fileDelete_" + file.index
                            iconName: "delete"
                            color: Pva.red
                            tooltip: "删除 " + file.modelData.path
                            onTapped: root.deleteFile(file.index)
                        }
                    }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: root.controller.auditTitle }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.audit.length === 0
                PvaEmpty { width: parent.width; icon: "history"; text: "还没有操作记录" }
            }
            Repeater {
                model: root.controller.audit
                delegate: RowLayout {
                    id: entry
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 8
                    PvaIcon { name: entry.modelData.ok ? "check_circle" : "error"; color: entry.modelData.ok ? Pva.green : Pva.red; size: 14 }
                    PvaText { Layout.fillWidth: true; text: entry.modelData.text; textStyle: Pva.sub; elide: Text.ElideRight; wrapMode: Text.NoWrap }
                    PvaText { text: entry.modelData.time; textStyle: Pva.sub; color: Pva.textDim }
                }
            }
            Item { Layout.fillWidth: true; implicitHeight: 72 }
        }
    }
    PvaToastView { toast: toast }
}
