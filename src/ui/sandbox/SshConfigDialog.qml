import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Sandbox

// "远端沙箱（SSH）": the host, port, user and credential of the remote sandbox, a real connection
// test, save, disconnect and clear. Saved secrets are never shown: their fields start empty and say
// "已保存（留空沿用）". A press outside closes it without saving.
PvaPopup {
    id: dialog
    property SshDialogController controller
    property string auth: controller ? controller.auth : "密码"

    function fields() {
        return {
            host: host.text, port: port.text, user: user.text, auth: dialog.auth,
            password: password.text, key: key.text, passphrase: passphrase.text
        }
    }

    accessibleName: "远端沙箱（SSH）"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: 340
    height: parent ? Math.min(implicitHeight, parent.height - 32) : implicitHeight
    padding: 18
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: ThemeColors.terminalPanel; radius: 14 }
    palette.text: ThemeColors.terminalText
    palette.windowText: ThemeColors.terminalText
    palette.base: ThemeColors.terminalGround
    palette.placeholderText: ThemeColors.terminalHint
    palette.button: ThemeColors.terminalSelection
    palette.buttonText: ThemeColors.terminalText
    Connections {
        target: dialog.controller
        function onDone() { dialog.close() }
    }
    onOpened: host.forceActiveFocus()
    onClosed: {
        if (controller) {
            controller.close()
            controller.destroy()
        }
        destroy()
    }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ScrollView { // qmllint disable deferred-property-id
        id: scroll
        contentWidth: availableWidth
        implicitHeight: column.implicitHeight
        ColumnLayout {
            id: column
            width: scroll.availableWidth
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: dialog.accessibleName
                color: ThemeColors.terminalText
                font.pixelSize: 17
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TextField {
                id: host
                objectName: "sshHost"
                Layout.fillWidth: true
                placeholderText: "主机"
                text: dialog.controller ? dialog.controller.host : ""
                Accessible.name: "主机"
            }
            TextField {
                id: port
                objectName: "sshPort"
                Layout.fillWidth: true
                placeholderText: "端口"
                text: dialog.controller ? dialog.controller.port : "22"
                inputMethodHints: Qt.ImhDigitsOnly
                Accessible.name: "端口"
            }
            TextField {
                id: user
                objectName: "sshUser"
                Layout.fillWidth: true
                placeholderText: "用户名"
                text: dialog.controller ? dialog.controller.user : ""
                Accessible.name: "用户名"
            }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    textFormat: Text.PlainText
                    text: "认证方式"
                    color: ThemeColors.terminalText
                }
                ComboBox {
                    objectName: "sshAuth"
                    Layout.fillWidth: true
                    model: ["密码", "私钥"]
                    currentIndex: dialog.auth === "私钥" ? 1 : 0
                    Accessible.name: "认证方式"
                    onActivated: index => dialog.auth = index === 1 ? "私钥" : "密码"
                }
            }
            TextField {
                id: password
                objectName: "sshPassword"
                Layout.fillWidth: true
                visible: dialog.auth !== "私钥"
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                placeholderText: dialog.controller && dialog.controller.passwordHint.length > 0
                                 ? "密码 · " + dialog.controller.passwordHint : "密码"
                Accessible.name: "密码"
                Accessible.ignored: !visible
            }
            TextArea {
                id: key
                objectName: "sshKey"
                Layout.fillWidth: true
                Layout.maximumHeight: 5 * 18 + topPadding + bottomPadding
                visible: dialog.auth === "私钥"
                wrapMode: TextEdit.NoWrap
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                // The key is a secret: drawn masked, as a row of dots per line.
                color: ThemeColors.transparent
                selectedTextColor: ThemeColors.transparent
                placeholderText: dialog.controller && dialog.controller.keyHint.length > 0
                                 ? "私钥（PEM） · " + dialog.controller.keyHint : "私钥（PEM）"
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                Accessible.name: "私钥（PEM）"
                Accessible.ignored: !visible
                // Tab moves on to the next control; a key holds no tab character.
                Keys.onTabPressed: (event) => {
                    nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    event.accepted = true
                }
                Keys.onBacktabPressed: (event) => {
                    nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    event.accepted = true
                }
                Text {
                    anchors.fill: parent
                    anchors.margins: key.padding
                    anchors.leftMargin: key.leftPadding
                    anchors.topMargin: key.topPadding
                    textFormat: Text.PlainText
                    clip: true
                    color: ThemeColors.terminalText
                    font: key.font
                    text: key.text.replace(/[^\n]/g, "•")
                    Accessible.ignored: true
                }
            }
            TextField {
                id: passphrase
                objectName: "sshPassphrase"
                Layout.fillWidth: true
                visible: dialog.auth === "私钥"
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                placeholderText: dialog.controller && dialog.controller.passphraseHint !== "可选"
                                 ? "私钥口令（可选） · " + dialog.controller.passphraseHint : "私钥口令（可选）"
                Accessible.name: "私钥口令（可选）"
                Accessible.ignored: !visible
            }
            Text {
                objectName: "sshMessage"
                Layout.fillWidth: true
                visible: text.length > 0
                textFormat: Text.PlainText
                text: dialog.controller ? dialog.controller.message : ""
                color: dialog.controller && dialog.controller.success ? ThemeColors.terminalPrompt : ThemeColors.terminalError
                font.family: "monospace"
                font.pixelSize: 11
                wrapMode: Text.WrapAnywhere
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: "「连接测试」= 真实 SSH 握手 + 认证 + 远端 uname；凭据加密存于本机。"
                color: ThemeColors.terminalDim
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                PvaButton {
                    objectName: "sshTest"
                    Layout.fillWidth: true
                    label: dialog.controller && dialog.controller.testing ? "测试中…" : "连接测试"
                    tappable: !(dialog.controller && dialog.controller.testing)
                    onTapped: dialog.controller.test(dialog.fields())
                }
                PvaButton {
                    objectName: "sshSave"
                    Layout.fillWidth: true
                    filled: true
                    label: "保存并启用"
                    onTapped: dialog.controller.save(dialog.fields())
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: dialog.controller ? dialog.controller.hasInitial : false
                PvaTextButton {
                    objectName: "sshDisconnect"
                    label: "断开连接"
                    visible: parent.visible
                    onTapped: dialog.controller.disconnect()
                }
                Item { Layout.fillWidth: true }
                PvaTextButton {
                    objectName: "sshClear"
                    label: "清除配置"
                    tint: Pva.red
                    visible: parent.visible
                    onTapped: dialog.controller.clear()
                }
            }
        }
    }
}
