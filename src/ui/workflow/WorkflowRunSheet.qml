pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// The result of a run or a batch: the title, the refusal in red, and each run's step outputs as
// selectable plain text.
ScrollView {
    id: view
    objectName: "workflowRunSheet"
    property var sheet: ({})
    contentWidth: availableWidth
    ColumnLayout {
        width: view.availableWidth - 32
        x: 16
        spacing: 10
        PvaText {
            objectName: "runSheetTitle"
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: view.sheet.title || ""
            textStyle: Pva.h1
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        PvaText {
            objectName: "runSheetError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: view.sheet.error || ""
            textStyle: Pva.sub
            color: Pva.red
        }
        PvaText {
            Layout.fillWidth: true
            visible: (view.sheet.runs || []).length === 0
            text: "没有返回运行记录"
            textStyle: Pva.sub
        }
        Repeater {
            model: view.sheet.runs || []
            delegate: ColumnLayout {
                id: runBlock
                required property var modelData
                Layout.fillWidth: true
                spacing: 6
                PvaText { Layout.fillWidth: true; text: runBlock.modelData.heading; textStyle: Pva.h2 }
                Repeater {
                    model: runBlock.modelData.outputs
                    delegate: Rectangle {
                        id: box
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: boxColumn.implicitHeight + 20
                        radius: 10
                        color: Pva.bg
                        ColumnLayout {
                            id: boxColumn
                            x: 10
                            y: 10
                            width: parent.width - 20
                            RowLayout {
                                Layout.fillWidth: true
                                PvaIcon {
                                    name: box.modelData.ok ? "check_circle" : "error"
                                    color: box.modelData.ok ? Pva.green : Pva.red
                                    size: 16
                                }
                                PvaText { Layout.fillWidth: true; text: box.modelData.label; textStyle: Pva.sub; color: Pva.textSub }
                                PvaText { text: box.modelData.ms; textStyle: Pva.sub; color: Pva.textDim }
                            }
                            TextEdit {
                                Layout.fillWidth: true
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                color: Pva.text
                                text: box.modelData.output
                                activeFocusOnTab: false
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }
                }
            }
        }
        Item { implicitHeight: 16 }
    }
}
