import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Composer
import Pavlune.PageHost

// The input card at the foot of the chat home: picked files, the notice of a recording being turned
// into text, the text field with the send button, and the row with the attach button, the two
// switches and the model chip. Enter sends as the button does; Shift+Enter breaks the line; Ctrl+M
// opens the model selector.
Rectangle {
    id: card
    property var settings: null
    property var registry: null
    // The pages the model selector's "添加" opens.
    property PageRegistry pages: null
    property string placeholder
    readonly property alias controller: ctl
    signal send(string text, bool deepThink, bool smartSearch)

    // The user's density, corner radius and font scale (ShellLook) size the card and its field.
    implicitHeight: column.implicitHeight + 2 * column.y
    radius: 20 * ShellLook.radiusScale
    color: DudPalette.card
    border.width: 1
    border.color: DudPalette.borderSubtle

    ComposerController {
        id: ctl
        settings: card.settings
        registry: card.registry
        onSent: (text, deepThink, smartSearch) => card.send(text, deepThink, smartSearch)
        onTextReplaced: {
            field.text = ctl.text
            field.cursorPosition = field.length
        }
        onModelOptionsReady: (entries, selectedId) => {
            const sheet = RudoSheets.showModelSelector(card, selectedId, entries, card.pages)
            sheet.finished.connect(option => {
                if (option && option.id)
                    ctl.chooseModel(option.id)
                // A closed popup leaves the focus on the window; the user goes on typing.
                field.forceActiveFocus()
            })
        }
        onProblem: text => SnackBus.say(text, true, 5000)
        onGatewayQuestion: (title, body, action, address) => {
            const dialog = PvaKit.confirm(card, title, body, action)
            dialog.finished.connect(confirmed => ctl.answerGateway(address, confirmed))
        }
    }

    Shortcut {
        sequences: ["Ctrl+M"]
        enabled: card.activeFocus || field.activeFocus || card.focusInside
        onActivated: ctl.openModelSelector()
    }
    readonly property bool focusInside: {
        let item = Window.activeFocusItem
        while (item) {
            if (item === card)
                return true
            item = item.parent
        }
        return false
    }

    ColumnLayout {
        id: column
        x: Math.round(10 * ShellLook.spacing)
        y: Math.round(10 * ShellLook.spacing)
        width: card.width - 2 * x
        spacing: Math.round(6 * ShellLook.spacing)

        AttachmentPreviewRow {
            objectName: "attachmentRow"
            Layout.fillWidth: true
            visible: ctl.attachments.length > 0
            Accessible.ignored: !visible
            attachments: ctl.attachments
            onRemove: index => ctl.removeAttachment(index)
        }

        RowLayout {
            objectName: "noticeLine"
            Layout.fillWidth: true
            visible: ctl.notice.length > 0
            spacing: 6
            BusyIndicator {
                visible: ctl.transcribing
                Accessible.ignored: !visible
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            PvaIcon {
                visible: !ctl.transcribing
                name: ctl.noticeIsFailure ? "error_outline" : "music_note"
                size: 16
                color: ctl.noticeIsFailure ? DudPalette.link : DudPalette.textSecondary
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: ctl.notice
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: ctl.noticeIsFailure ? DudPalette.link : DudPalette.textSecondary
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                Accessible.ignored: !visible
            }
            DudIconButton {
                visible: !ctl.transcribing
                iconName: "close"
                size: 24
                iconSize: 14
                tooltip: PvaT.t("common.close", "关闭")
                onTapped: ctl.clearNotice()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ScrollView {
                id: scroller
                // The field takes what the send button leaves, however long its hint or its text.
                Layout.fillWidth: true
                Accessible.ignored: !visible
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
                // The style's own scroll bars follow the view out of the tree.
                Binding {
                    target: scroller.ScrollBar.vertical
                    property: "Accessible.ignored"
                    value: !scroller.visible
                }
                Binding {
                    target: scroller.ScrollBar.horizontal
                    property: "Accessible.ignored"
                    value: !scroller.visible
                }
                // From one to eight lines, then it scrolls.
                Layout.preferredHeight: Math.min(field.implicitHeight, field.font.pixelSize * 1.45 * 8 + 12)
                TextArea {
                    id: field
                    textFormat: TextEdit.PlainText
                    objectName: "composerField"
                    wrapMode: TextEdit.Wrap
                    placeholderText: PvaT.t("home.inputHint", card.placeholder)
                    placeholderTextColor: DudPalette.textMuted
                    color: DudPalette.text
                    font.pixelSize: Math.round(15 * ShellLook.fontScale)
                    background: null
                    Accessible.name: placeholderText
                    Accessible.ignored: !visible
                    onTextChanged: ctl.text = text
                    // Tab leaves the field for the next control, as everywhere else in the window.
                    Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    Keys.onPressed: event => {
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && !(event.modifiers & Qt.ShiftModifier)) {
                            event.accepted = true
                            ctl.send()
                        }
                    }
                }
            }
            DudSendButton {
                objectName: "sendButton"
                size: 40
                enabled: ctl.canSend
                text: ctl.canSend ? PvaT.t("home.send", "发送消息") : PvaT.t("home.sendDisabled", "发送消息（暂无可发送内容）")
                onSendRequested: ctl.send()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            DudIconButton {
                objectName: "attachButton"
                iconName: "add"
                size: 32
                iconSize: 20
                radius: 16
                tooltip: PvaT.t("home.attach", "添加附件")
                onTapped: attachmentSheet.open()
            }
            ComposerPill {
                objectName: "deepThinkPill"
                Layout.fillWidth: true
                Layout.minimumWidth: narrowestWidth
                Layout.preferredWidth: naturalWidth
                Layout.maximumWidth: naturalWidth
                label: PvaT.t("home.deepThink", "深度思考")
                iconName: "psychology"
                on: ctl.deepThink
                onTapped: ctl.toggleDeepThink()
            }
            ComposerPill {
                objectName: "smartSearchPill"
                Layout.fillWidth: true
                Layout.minimumWidth: narrowestWidth
                Layout.preferredWidth: naturalWidth
                Layout.maximumWidth: naturalWidth
                label: PvaT.t("home.smartSearch", "智能搜索")
                iconName: "travel_explore"
                on: ctl.smartSearch
                onTapped: ctl.toggleSmartSearch()
            }
            Item { Layout.fillWidth: true }
            Tappable {
                id: modelChip
                objectName: "modelChip"
                // As wide as its label where there is room; on a narrow card the label is cut.
                readonly property real naturalWidth: modelLabel.implicitWidth + leftPadding + rightPadding
                Layout.fillWidth: true
                Layout.minimumWidth: 16 + leftPadding + rightPadding
                Layout.preferredWidth: naturalWidth
                Layout.maximumWidth: naturalWidth
                radius: 14
                padding: 6
                text: PvaT.t("home.switchModelSemantics", "切换模型，快捷键 Ctrl 或 Command 加 M")
                PvaDeferredToolTip {
                    shown: modelChip.hovered
                    text: PvaT.t("home.switchModelTooltip", "切换模型（Ctrl + M）")
                }
                onTapped: ctl.openModelSelector()
                background: Item {}
                // Made with its owner, not deferred: names inside it are read from outside it.
                contentItem: panel
                readonly property PvaIconText panel: PvaIconText {
                    id: modelLabel
                    iconAfter: true
                    iconName: "expand_more"
                    iconSize: 16
                    iconColor: DudPalette.textSecondary
                    spacing: 2
                    text: ctl.modelIsEngine ? PvaT.t("home.engine", "PVA 引擎") : ctl.modelName
                    color: DudPalette.textSecondary
                    font.pixelSize: 13
                }
            }
        }
    }

    AttachmentPicker {
        id: attachmentSheet
        objectName: "attachmentPicker"
        onPicked: url => ctl.addFile(url)
        onPicture: url => ctl.addPicture(url)
        onRecording: url => ctl.transcribeRecording(url)
        audioExtensions: ctl.audioExtensions
        picturesFolder: ctl.picturesFolder
        documentsFolder: ctl.documentsFolder
        onCamera: ctl.takePicture()
        onFinished: field.forceActiveFocus()
    }
}
