import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// The persona page "人格设置" with its sub-pages stacked over it. Escape or the back button leave a
// sub-page; on the page itself they close it. Sub-page controllers go when their view is popped.
PersonaHost {
    id: root
    objectName: "personaPage"
    pages: stack
    notices: toast
    property bool closable: true
    // How the avatar is picked: a component whose object has `selectedFile`, the signals
    // `accepted` and `rejected`, and `open()`. Tests hand in their own.
    property Component avatarPicker: Component {
        FileDialog {
            title: "选择头像"
            fileMode: FileDialog.OpenFile
            nameFilters: ["图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"]
        }
    }
    readonly property alias stack: stack

    PvaToast { id: toast; replace: true; duration: 4000 }
    Connections {
        target: root.controller
        function onToast(text, error) { toast.show(text, error) }
    }

    StackView {
        id: stack
        anchors.fill: parent
        focus: true
        initialItem: root.controller ? mainPage : null
        Keys.onShortcutOverride: (event) => { event.accepted = event.key === Qt.Key_Escape && stack.depth > 1 }
        // Handled here whatever the depth: a key handler takes the key, so on the page itself it
        // would never reach the window the page is opened in (where the focus rests after a dialog).
        Keys.onEscapePressed: (event) => {
            root.leave()
            event.accepted = true
        }
    }

    PvaToastView { toast: toast }

    // The stack's pages are components a StackView cannot make bound on Qt 6.4 ("outside its
    // creation context"), so this file stays unbound and they read its names so.
    // qmllint disable unqualified
    Component {
        id: mainPage
        PvaPage {
            id: page
            title: "人格设置"
            actions: [
                DudIconButton {
                    objectName: "personaClose"
                    iconName: "close"
                    tooltip: "关闭"
                    visible: root.closable
                    onTapped: root.closeRequested()
                }
            ]
            ScrollView {
                anchors.fill: parent
                contentWidth: availableWidth
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    PersonaHeader {
                        Layout.fillWidth: true
                        controller: root.controller
                        onPickAvatar: root.pickAvatar()
                        onRename: root.rename()
                    }
                    PvaGroupTitle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        title: "人格列表"
                        trailing: DudIconButton {
                            objectName: "personaAdd"
                            iconName: "add"
                            tooltip: "新建人格"
                            onTapped: root.create()
                        }
                    }
                    PvaCard {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        insets: 4
                        Column {
                            width: parent.width
                            Repeater {
                                model: root.controller.personas
                                delegate: Column {
                                    id: personaRow
                                    required property var modelData
                                    required property int index
                                    width: parent.width
                                    PvaTileDivider { visible: personaRow.index > 0; width: parent.width }
                                    PersonaTile {
                                        width: parent.width
                                        persona: personaRow.modelData
                                        onActivated: root.controller.activate(personaRow.modelData.id)
                                        onLongPressed: root.ask(root.controller.longPressQuestion(personaRow.modelData.id))
                                    }
                                }
                            }
                        }
                    }
                    PvaGroupTitle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        title: "人设管理"
                    }
                    PvaCard {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        insets: 4
                        Column {
                            width: parent.width
                            PvaIconTile {
                                tappable: true
                                objectName: "personaIdentity"
                                width: parent.width
                                iconName: "badge"
                                title: "身份设置"
                                subtitle: "编辑身份 / 个性 / 为谁服务，保存后真实生效"
                                onTapped: root.openSubPage(identityPage, root.controller.openIdentity)
                            }
                            PvaTileDivider { width: parent.width }
                            PvaIconTile {
                                tappable: true
                                objectName: "personaDiary"
                                width: parent.width
                                iconName: "menu_book"
                                iconBg: Pva.iconPurpleBg
                                iconColor: Pva.iconPurple
                                title: "我的日记"
                                subtitle: "来自真实对话记录 · 按天查看"
                                onTapped: root.openSubPage(diaryPage, root.controller.openDiary)
                            }
                            PvaTileDivider { width: parent.width }
                            PvaIconTile {
                                tappable: true
                                objectName: "personaSchedule"
                                width: parent.width
                                iconName: "schedule"
                                iconBg: Pva.iconCyanBg
                                iconColor: Pva.iconCyan
                                title: "定时任务"
                                subtitle: "每日 HH:mm 到点自动执行并写入对话记录"
                                onTapped: root.openSubPage(schedulePage, root.controller.openSchedule)
                            }
                        }
                    }
                    Tappable {
                        objectName: "personaFoot"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 8
                        Layout.bottomMargin: 24
                        text: root.controller.footLabel
                        radius: 12
                        padding: 12
                        leftPadding: 24
                        rightPadding: 24
                        background: Rectangle { radius: 12; color: Pva.iconRedBg }
                        contentItem: PvaText {
                            text: root.controller.footLabel
                            color: Pva.red
                            font.bold: true
                        }
                        onTapped: root.ask(root.controller.footQuestion())
                    }
                }
            }
        }
    }

    Component { id: identityPage; PersonaIdentityPage { onBack: root.leave(); host: root } }
    Component { id: diaryPage; PersonaDiaryPage { onBack: root.leave(); host: root } }
    Component { id: schedulePage; PersonaSchedulePage { onBack: root.leave(); host: root } }
    // qmllint enable unqualified

    function create() {
        const dialog = PvaKit.prompt(root, "新建人格", "给这套人格起个名字", "")
        if (dialog)
            dialog.finished.connect(function (text) { root.controller.create(text) })
    }
    function rename() {
        const dialog = PvaKit.prompt(root, "修改当前人格名字", "例如 PVA / lumen", root.controller.activeName)
        if (dialog)
            dialog.finished.connect(function (text) { root.controller.rename(text) })
    }
    // Asks a question of the controller ({kind, id, title, text, confirm}) and acts on a yes.
    function ask(question) {
        const dialog = PvaKit.confirm(root, question.title, question.text, question.confirm)
        if (!dialog)
            return
        dialog.finished.connect(function (yes) {
            if (!yes)
                return
            if (question.kind === "reset")
                root.controller.reset()
            else
                root.controller.remove(question.id)
        })
    }
    function pickAvatar() {
        const picker = avatarPicker.createObject(root)
        if (!picker)
            return
        picker.accepted.connect(function () {
            root.controller.pickAvatar(picker.selectedFile)
            picker.destroy()
        })
        picker.rejected.connect(function () { picker.destroy() })
        picker.open()
    }
}
