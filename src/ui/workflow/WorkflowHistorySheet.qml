pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// "运行记录": the newest runs of every workflow, or the refusal when the history could not be read.
ScrollView {
    id: view
    objectName: "workflowHistorySheet"
    property var sheet: ({})
    readonly property var rows: view.sheet.rows || []
    readonly property string error: view.sheet.error || ""
    contentWidth: availableWidth
    ColumnLayout {
        width: view.availableWidth - 32
        x: 16
        spacing: 8
        PvaText {
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: "运行记录"
            textStyle: Pva.h1
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        PvaText {
            objectName: "historyError"
            Layout.fillWidth: true
            visible: view.error.length > 0
            text: view.error
            textStyle: Pva.sub
            color: Pva.red
        }
        PvaEmpty {
            Layout.fillWidth: true
            visible: view.error.length === 0 && view.rows.length === 0
            icon: "history"
            text: "还没有运行记录"
        }
        Repeater {
            model: view.rows
            delegate: PvaIconTile {
                id: row
                required property var modelData
                Layout.fillWidth: true
                iconName: row.modelData.done ? "check_circle" : "error"
                iconColor: row.modelData.done ? Pva.green : Pva.red
                iconBg: Pva.bg
                title: row.modelData.title
                subtitle: row.modelData.subtitle
                showChevron: false
            }
        }
        Item { implicitHeight: 16 }
    }
}
