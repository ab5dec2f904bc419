import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Creator

// The manifest editor, its eight buttons and the test-run row. While busy the buttons look the same
// and the controller does nothing.
PvaCard {
    id: pane
    required property CreatorPageController controller
    signal activateAsked()
    signal removeAsked()
    signal importAsked()
    insets: 12
    ColumnLayout {
        width: parent.width
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                PvaText {
                    objectName: "creatorEditorTitle"
                    Layout.fillWidth: true
                    text: pane.controller.selectedId.length > 0 ? pane.controller.selectedId : "新建 / 导入插件"
                    textStyle: Pva.h2
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                PvaText {
                    Layout.fillWidth: true
                    text: "声明式 manifest 插件：只描述动作，运行时不编译任何程序代码。"
                    textStyle: Pva.caption
                }
            }
            PvaTag {
                visible: pane.controller.selectedActive
                text: "运行中"
                tint: Pva.green
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: 360
            background: Rectangle { color: Pva.bgSoft; radius: 8; border.color: Pva.border }
            TextArea {
                id: editor
                objectName: "creatorEditor"
                text: pane.controller.editorText
                onTextChanged: pane.controller.editorText = text
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                Accessible.name: "manifest JSON"
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            PvaButton { objectName: "creatorValidate"; label: "校验"; onTapped: pane.controller.validate() }
            PvaButton {
                objectName: "creatorSave"
                label: pane.controller.busy ? "保存中…" : "保存"
                filled: true
                onTapped: pane.controller.save()
            }
            PvaButton { objectName: "creatorActivate"; label: "激活"; filled: true; tint: Pva.green; onTapped: pane.activateAsked() }
            PvaButton { objectName: "creatorDeactivate"; label: "停用"; tint: Pva.orange; onTapped: pane.controller.deactivate() }
            PvaButton { objectName: "creatorDelete"; label: "删除"; tint: Pva.red; onTapped: pane.removeAsked() }
            PvaButton { objectName: "creatorExport"; label: "导出"; tint: Pva.textSub; onTapped: pane.controller.exportSelected() }
            PvaButton { objectName: "creatorImport"; label: "导入"; tint: Pva.textSub; onTapped: pane.importAsked() }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                objectName: "creatorActionId"
                Layout.preferredWidth: 150
                text: pane.controller.actionId
                onTextChanged: pane.controller.actionId = text
                placeholderText: "动作 id"
                Accessible.name: "动作 id"
            }
            TextField {
                objectName: "creatorArgs"
                Layout.fillWidth: true
                text: pane.controller.argsText
                onTextChanged: pane.controller.argsText = text
                placeholderText: "参数 JSON，如 {\"name\":\"Ada\"}"
                Accessible.name: "参数 JSON"
            }
            PvaButton {
                objectName: "creatorRun"
                label: pane.controller.busy ? "运行中…" : "运行测试"
                filled: true
                tint: Pva.purple
                onTapped: pane.controller.runTest()
            }
        }
        PvaText {
            Layout.fillWidth: true
            text: pane.controller.hint
            textStyle: Pva.caption
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
