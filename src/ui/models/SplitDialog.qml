import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// "切割权重文件": the part count, 4 at first. "开始切割" gives the typed text to `started` (the page
// checks it); "取消" and every other close give nothing. The page keeps one and opens it per card.
PvaPopup {
    id: dialog
    objectName: "splitDialog"
    property int entry: -1
    property string typed: "4"
    signal started(int entry, string text)

    function ask(entry) {
        dialog.entry = entry
        dialog.typed = "4"
        dialog.open()
    }

    accessibleName: "切割权重文件"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 380) : 340
    padding: 20
    Overlay.modal: Rectangle { color: DudPalette.scrim }
    background: Rectangle { color: Pva.card; radius: 16 }
    contentItem: ColumnLayout {
        spacing: 12
        PvaText { Layout.fillWidth: true; text: "切割权重文件"; textStyle: Pva.h2 }
        PvaText {
            Layout.fillWidth: true
            text: "把权重按字节切成 N 卷，产出 xxx.gguf.part1..N。\n切割后原文件保留（确认分卷无误后可在本页删除原文件）。"
            textStyle: Pva.sub
            wrapMode: Text.Wrap
        }
        TextField {
            objectName: "splitCount"
            Layout.fillWidth: true
            text: dialog.typed
            onTextEdited: dialog.typed = text
            placeholderText: "卷数（2~10）"
            Accessible.name: "卷数（2~10）"
            inputMethodHints: Qt.ImhDigitsOnly
            focus: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            PvaTextButton { label: "取消"; onTapped: dialog.close() }
            PvaTextButton {
                objectName: "splitStart"
                label: "开始切割"
                onTapped: {
                    dialog.close()
                    dialog.started(dialog.entry, dialog.typed)
                }
            }
        }
    }
}
