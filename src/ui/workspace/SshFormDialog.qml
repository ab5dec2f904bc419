import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Workspace

// "SSH 远程工作区": host, port, user and credential, tested with a real login and saved only after
// a passing test. Saved secrets are never shown: their fields start empty and say
// "已保存（留空沿用）". `finished` gives true ("完成"), false ("取消") or undefined (dismissed).
PvaPopup {
    id: dialog
    property SshFormController controller
    // The page told how the form ended: true ("完成") reads the saved settings again.
    property WorkspacePageController page
    property bool result: false

    function fields() {
        return { host: host.text, port: port.text, user: user.text, secret: dialog.controller.isKey ? key.text : password.text,
                 passphrase: passphrase.text }
    }
    function finish(value) {
        dialog.result = value
        dialog.close()
    }

    accessibleName: "SSH 远程工作区"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: 320 + 2 * padding
    height: parent ? Math.min(implicitHeight, parent.height - 32) : implicitHeight
    padding: 18
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 14 }
    Component.onCompleted: open()
    onOpened: host.forceActiveFocus()
    onClosed: {
        if (dialog.page)
            dialog.page.formFinished(dialog.controller, dialog.result)
        destroy()
    }
    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        implicitWidth: 320
        implicitHeight: column.implicitHeight
        ColumnLayout {
            id: column
            width: scroll.availableWidth
            spacing: 8
            PvaText { text: dialog.accessibleName; textStyle: Pva.h2; Accessible.role: Accessible.Heading; Accessible.name: text }
            PvaText { text: "主机"; textStyle: Pva.caption }
            TextField {
                id: host
                objectName: "sshFormHost"
                Layout.fillWidth: true
                font.pixelSize: 14
                font.weight: Font.Medium
                placeholderText: "如 192.168.1.10"
                text: dialog.controller ? dialog.controller.host : ""
                Accessible.name: "主机"
            }
            PvaText { text: "端口"; textStyle: Pva.caption }
            TextField {
                id: port
                objectName: "sshFormPort"
                Layout.fillWidth: true
                font.pixelSize: 14
                font.weight: Font.Medium
                placeholderText: "22"
                text: dialog.controller ? dialog.controller.port : "22"
                inputMethodHints: Qt.ImhDigitsOnly
                Accessible.name: "端口"
            }
            PvaText { text: "用户名"; textStyle: Pva.caption }
            TextField {
                id: user
                objectName: "sshFormUser"
                Layout.fillWidth: true
                font.pixelSize: 14
                font.weight: Font.Medium
                placeholderText: "如 deploy"
                text: dialog.controller ? dialog.controller.user : ""
                Accessible.name: "用户名"
            }
            RowLayout {
                Layout.fillWidth: true
                PvaText { text: "认证方式"; textStyle: Pva.sub }
                ComboBox {
                    objectName: "sshFormAuth"
                    Layout.fillWidth: true
                    model: ["密码", "私钥"]
                    currentIndex: dialog.controller && dialog.controller.isKey ? 1 : 0
                    Accessible.name: "认证方式"
                    onActivated: index => dialog.controller.chooseAuth(index === 1 ? "私钥" : "密码")
                }
            }
            PvaText { visible: !dialog.controller.isKey; text: "密码"; textStyle: Pva.caption }
            TextField {
                id: password
                objectName: "sshFormPassword"
                Layout.fillWidth: true
                visible: !dialog.controller.isKey
                echoMode: TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                placeholderText: dialog.controller.secretHint
                Accessible.name: "密码"
                Accessible.ignored: !visible
            }
            PvaText { visible: dialog.controller.isKey; text: "私钥文本"; textStyle: Pva.caption }
            TextArea {
                id: key
                objectName: "sshFormKey"
                Layout.fillWidth: true
                Layout.preferredHeight: 4 * 16 + topPadding + bottomPadding
                visible: dialog.controller.isKey
                wrapMode: TextEdit.NoWrap
                textFormat: TextEdit.PlainText
                font.pixelSize: 12
                // The key is a secret: drawn masked, a row of dots per line.
                color: ThemeColors.transparent
                selectedTextColor: ThemeColors.transparent
                placeholderText: dialog.controller.secretHint
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                Accessible.name: "私钥文本"
                Accessible.ignored: !visible
                KeyNavigation.priority: KeyNavigation.BeforeItem
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: key.leftPadding
                    anchors.topMargin: key.topPadding
                    textFormat: Text.PlainText
                    clip: true
                    color: Pva.text
                    font: key.font
                    text: key.text.replace(/[^\n]/g, "•")
                    Accessible.ignored: true
                }
            }
            PvaText { visible: dialog.controller.isKey; text: "密钥口令（加密私钥时填写）"; textStyle: Pva.caption }
            TextField {
                id: passphrase
                objectName: "sshFormPassphrase"
                Layout.fillWidth: true
                visible: dialog.controller.isKey
                echoMode: TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                placeholderText: dialog.controller.passphraseHint
                Accessible.name: "密钥口令（加密私钥时填写）"
                Accessible.ignored: !visible
            }
            PvaText {
                Layout.fillWidth: true
                font.pixelSize: 11
                color: Pva.textDim
                wrapMode: Text.Wrap
                text: "「连接测试」用 libssh 真实登录远端：完成 TCP + SSH 握手、密码/私钥认证，并实际执行 `echo ok` 与 `uname -a` 验证。通过后配置与凭据加密存于本机。"
            }
            PvaText {
                objectName: "sshFormMessage"
                Layout.fillWidth: true
                visible: text.length > 0
                text: dialog.controller.message
                font.pixelSize: 12
                color: dialog.controller.passed ? Pva.green : Pva.red
                wrapMode: Text.WrapAnywhere
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                PvaButton {
                    objectName: "sshFormCancel"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: "取消"
                    onTapped: dialog.finish(false)
                }
                Item {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: action.implicitHeight
                    ProgressRing {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        color: Pva.primary
                        visible: dialog.controller.testing
                    }
                    PvaButton {
                        id: action
                        objectName: "sshFormAction"
                        anchors.fill: parent
                        visible: !dialog.controller.testing
                        filled: true
                        label: dialog.controller.passed ? "完成" : "连接测试"
                        onTapped: {
                            if (dialog.controller.passed)
                                dialog.finish(true)
                            else
                                dialog.controller.test(dialog.fields())
                        }
                    }
                }
            }
        }
    }
}
