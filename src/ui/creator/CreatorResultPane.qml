pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Creator

// "校验结果" and "运行结果": the last check's errors and warnings, the last test run's whole reply.
ColumnLayout {
    id: pane
    required property CreatorPageController controller
    spacing: 12
    PvaCard {
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 6
            PvaText { text: "校验结果"; textStyle: Pva.h2; Accessible.role: Accessible.Heading; Accessible.name: text }
            PvaText {
                Layout.fillWidth: true
                visible: !pane.controller.validation["shown"]
                text: "尚未校验。点击「校验」展示真实 errors / warnings。"
                textStyle: Pva.sub
            }
            RowLayout {
                visible: pane.controller.validation["shown"] === true
                spacing: 8
                PvaTag {
                    objectName: "creatorValidationTag"
                    text: pane.controller.validation["passed"] ? "通过" : "未通过"
                    tint: pane.controller.validation["passed"] ? Pva.green : Pva.red
                }
                PvaText { text: pane.controller.validation["summary"] || ""; textStyle: Pva.sub }
            }
            Repeater {
                model: pane.controller.validation["errors"] || []
                delegate: CreatorIssueRow {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                }
            }
            Repeater {
                model: pane.controller.validation["warnings"] || []
                delegate: CreatorIssueRow {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    error: false
                }
            }
        }
    }
    PvaCard {
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 6
            PvaText { text: "运行结果"; textStyle: Pva.h2; Accessible.role: Accessible.Heading; Accessible.name: text }
            PvaText {
                Layout.fillWidth: true
                visible: !pane.controller.runResult["shown"]
                text: "运行测试后这里展示真实返回或错误，不放假成功。"
                textStyle: Pva.sub
            }
            PvaTag {
                objectName: "creatorRunTag"
                visible: pane.controller.runResult["shown"] === true
                text: pane.controller.runResult["ok"] ? "成功" : "失败"
                tint: pane.controller.runResult["ok"] ? Pva.green : Pva.red
            }
            TextEdit {
                objectName: "creatorRunJson"
                Layout.fillWidth: true
                visible: pane.controller.runResult["shown"] === true
                text: pane.controller.runResult["json"] || ""
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: 12
                color: Pva.text
                Accessible.role: Accessible.EditableText
                Accessible.name: "运行结果 JSON"
            }
        }
    }
}
