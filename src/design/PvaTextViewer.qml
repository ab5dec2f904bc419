pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// A modal read-only viewer of plain text under a title: selectable, "复制" puts the whole text on
// the clipboard. Text up to `lineModelFrom` characters is one selectable block; longer text is a
// list of lines, of which only those in view are laid out. Open one with `PvaKit.viewText`.
PvaPopup {
    id: viewer
    property string title
    property string text
    property int lineModelFrom: 64 * 1024
    readonly property bool byLines: text.length > lineModelFrom
    readonly property alias lines: lines
    property bool done: false
    signal finished()

    accessibleName: title
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? parent.width - 48 : 480
    height: parent ? parent.height - 48 : 480
    padding: 16
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
    TextLines { id: lines }
    Component.onCompleted: lines.setText(text)
    onTextChanged: lines.setText(text)
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            PvaText {
                Layout.fillWidth: true
                text: viewer.title
                textStyle: Pva.h2
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            PvaTextButton {
                objectName: "viewerCopy"
                label: "复制"
                onTapped: lines.copyAll()
            }
            DudIconButton {
                objectName: "viewerClose"
                iconName: "close"
                tooltip: PvaT.t("common.close", "关闭")
                onTapped: viewer.close()
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !viewer.byLines
            TextArea {
                objectName: "viewerText"
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                text: viewer.byLines ? "" : viewer.text
                Accessible.name: viewer.title
                Accessible.ignored: !visible
                focus: !viewer.byLines
            }
        }
        ListView {
            id: list
            objectName: "viewerLines"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: viewer.byLines
            clip: true
            model: viewer.byLines ? lines : null
            activeFocusOnTab: visible
            focus: viewer.byLines
            Accessible.role: Accessible.List
            Accessible.name: viewer.title
            Accessible.ignored: !visible
            ScrollBar.vertical: ScrollBar {}
            Keys.onUpPressed: list.flick(0, 800)
            Keys.onDownPressed: list.flick(0, -800)
            delegate: TextEdit {
                required property string line
                width: list.width
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                color: Pva.text
                text: line
                activeFocusOnTab: false
            }
        }
    }
    onClosed: {
        if (done)
            return
        done = true
        finished()
        destroy()
    }
}
