import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Sandbox

// The sandbox terminal: a dark terminal card whose list shows the welcome lines, the output (one
// delegate per line, only those in view made) and the input row with its prompt. Enter runs the
// line; arrow up and down browse the history; the input takes the focus back after each command
// and after a click that selected nothing.
FocusScope {
    id: root
    objectName: "sandboxPage"
    property SandboxTerminalController controller
    property bool closable: true
    readonly property color promptColour: ThemeColors.terminalPrompt
    readonly property color outputColour: ThemeColors.terminalOutput
    readonly property color plainColour: ThemeColors.terminalText
    signal closeRequested()

    function focusInput() { input.forceActiveFocus() }
    // Qt 6.4's qmllint takes Qt.callLater for a property of unknown type.
    function jumpToEnd() { Qt.callLater(() => list.positionViewAtEnd()) } // qmllint disable type
    function openSshDialog() {
        const dialog = sshDialog.createObject(root.Window.window ? root.Window.window.contentItem : root,
                                              { controller: root.controller.openSshDialog() }) as SshConfigDialog
        dialog.open()
        return dialog
    }

    PvaToast { id: toast; replace: true; duration: 4000 }
    Connections {
        target: root.controller
        function onToast(text, error) { toast.show(text, error) }
        function onOutputAdded() { root.jumpToEnd() }
        function onBusyChanged() {
            if (!root.controller.busy)
                root.focusInput()
        }
    }
    Component { id: sshDialog; SshConfigDialog {} }
    Component.onCompleted: { focusInput(); jumpToEnd() }

    PvaPage {
        anchors.fill: parent
        title: root.controller.title
        closable: root.closable
        onCloseRequested: root.closeRequested()
        actions: [
            DudIconButton {
                objectName: "terminalReport"
                iconName: "checklist"
                tooltip: "环境自检（统一口径）"
                onTapped: root.controller.showEnvReport()
            },
            DudIconButton {
                objectName: "terminalSsh"
                iconName: "settings"
                tooltip: "远端沙箱（SSH）配置"
                color: root.controller.remote ? root.promptColour : DudPalette.text
                onTapped: root.openSshDialog()
            }
        ]
        Rectangle {
            anchors.fill: parent
            anchors.margins: 16
            radius: 12
            color: ThemeColors.terminalGround
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: [ThemeColors.terminalError, ThemeColors.terminalWarn, ThemeColors.terminalPrompt]
                        Rectangle {
                            required property color modelData
                            implicitWidth: 10
                            implicitHeight: 10
                            radius: 5
                            color: modelData
                        }
                    }
                    Text {
                        Layout.leftMargin: 8
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: root.controller.hostShown + " — 80x24"
                        color: root.outputColour
                        font.family: "monospace"
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "terminalStatus"
                        textFormat: Text.PlainText
                        text: root.controller.status
                        color: root.outputColour
                        font.family: "monospace"
                        font.pixelSize: 12
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    ListView {
                        id: list
                        objectName: "terminalLines"
                        anchors.fill: parent
                        clip: true
                        model: root.controller.lines
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        // The list's header is a component a ListView cannot make bound on Qt 6.4 ("outside its creation
                        // context"), so this file stays unbound and the header and the delegate read its names so.
                        // qmllint disable unqualified
                        header: Column {
                            width: list.width
                            Repeater {
                                model: root.controller.welcome
                                Text {
                                    required property string modelData
                                    width: list.width
                                    textFormat: Text.PlainText
                                    text: modelData
                                    color: root.plainColour
                                    font.family: "monospace"
                                    font.pixelSize: 12
                                    wrapMode: Text.WrapAnywhere
                                }
                            }
                        }
                        delegate: Text {
                            required property string line
                            required property int kind
                            required property int index
                            readonly property bool selected: index >= root.controller.lines.selectionFirst
                                                             && index <= root.controller.lines.selectionLast
                            width: list.width
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            font.family: "monospace"
                            font.pixelSize: 12
                            color: selected ? root.plainColour
                                            : kind === SandboxTerminalController.CommandLine ? root.promptColour
                                                                                             : root.outputColour
                            text: line
                            Accessible.role: Accessible.StaticText
                            Accessible.name: line
                            Rectangle {
                                anchors.fill: parent
                                z: -1
                                visible: parent.selected
                                color: ThemeColors.terminalSelection
                            }
                        }
                        // qmllint enable unqualified
                    }
                    // Pressing and dragging selects whole lines across delegates; Ctrl+C in the
                    // input copies them. A click that selected nothing gives the input the focus back.
                    MouseArea {
                        id: lineSelector
                        property int anchorRow: -1
                        anchors.fill: parent
                        anchors.rightMargin: list.ScrollBar.vertical.width
                        // Above the first line (the welcome) is the first row, below the last the last.
                        function rowAt(y: real): int {
                            const row = list.indexAt(0, y + list.contentY)
                            return row >= 0 ? row : (y + list.contentY < 0 ? 0 : list.count - 1)
                        }
                        onPressed: mouse => {
                            root.controller.lines.clearSelection()
                            anchorRow = list.indexAt(0, mouse.y + list.contentY)
                        }
                        onPositionChanged: mouse => {
                            if (anchorRow >= 0)
                                root.controller.lines.selectRows(anchorRow, rowAt(mouse.y))
                        }
                        onReleased: {
                            anchorRow = -1
                            root.focusInput()
                        }
                    }
                }
                Text {
                    visible: root.controller.busy
                    textFormat: Text.PlainText
                    text: "running…"
                    color: root.outputColour
                    font.family: "monospace"
                    font.pixelSize: 12
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        textFormat: Text.PlainText
                        text: root.controller.prompt
                        color: root.promptColour
                        font.family: "monospace"
                        font.pixelSize: 12
                    }
                    TextInput {
                        id: input
                        objectName: "terminalInput"
                        Layout.fillWidth: true
                        focus: true
                        readOnly: root.controller.busy
                        color: root.plainColour
                        selectionColor: ThemeColors.terminalSelection
                        font.family: "monospace"
                        font.pixelSize: 12
                        clip: true
                        activeFocusOnTab: true
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "命令"
                        onAccepted: {
                            if (root.controller.submit(text))
                                text = ""
                        }
                        Keys.onPressed: event => {
                            if (event.matches(StandardKey.Copy) && selectedText.length === 0)
                                event.accepted = root.controller.lines.copySelection()
                        }
                        Keys.onUpPressed: {
                            const shown = root.controller.historyUp(text)
                            if (shown !== undefined) {
                                text = shown
                                cursorPosition = text.length
                            }
                        }
                        Keys.onDownPressed: {
                            const shown = root.controller.historyDown()
                            if (shown !== undefined) {
                                text = shown
                                cursorPosition = text.length
                            }
                        }
                    }
                    DudIconButton {
                        objectName: "terminalRun"
                        iconName: "play_arrow"
                        tooltip: "执行"
                        size: 28
                        iconSize: 16
                        color: root.controller.busy ? root.outputColour : root.promptColour
                        onTapped: {
                            if (root.controller.submit(input.text))
                                input.text = ""
                        }
                    }
                }
            }
        }
    }
    PvaToastView { toast: toast }
}
