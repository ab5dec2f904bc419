pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// The month calendar of the diary: weeks from Sunday, a dot under every day with a diary; a tap
// picks a day, a tap on the picked one clears it.
PvaCard {
    id: calendar
    property DiaryController controller
    insets: 10

    ColumnLayout {
        width: parent.width
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            DudIconButton {
                objectName: "calendarPrevious"
                iconName: "chevron_left"
                tooltip: "上个月"
                onTapped: calendar.controller.previousMonth()
            }
            PvaText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: calendar.controller.monthTitle
                font.bold: true
            }
            DudIconButton {
                objectName: "calendarNext"
                iconName: "chevron_right"
                tooltip: "下个月"
                onTapped: calendar.controller.nextMonth()
            }
        }
        Grid {
            id: cells
            Layout.fillWidth: true
            columns: 7
            readonly property real cell: Math.floor(width / 7)
            Repeater {
                model: ["日", "一", "二", "三", "四", "五", "六"]
                delegate: PvaText {
                    required property string modelData
                    width: cells.cell
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData
                    textStyle: Pva.sub
                }
            }
            Repeater {
                model: calendar.controller.calendar
                delegate: Item {
                    id: dayCell
                    required property var modelData
                    width: cells.cell
                    height: cells.cell
                    Tappable {
                        anchors.centerIn: parent
                        width: Math.min(parent.width, 40) - 4
                        height: width
                        visible: dayCell.modelData.day > 0
                        tappable: dayCell.modelData.day > 0
                        radius: width / 2
                        text: dayCell.modelData.key + (modelData.marked ? "，有日记" : "")
                        background: Rectangle {
                            radius: width / 2
                            color: dayCell.modelData.picked ? Pva.primary : "transparent"
                            border.width: !dayCell.modelData.picked && modelData.today ? 1.2 : 0
                            border.color: Pva.primary
                        }
                        contentItem: Column {
                            spacing: 1
                            PvaText {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: dayCell.modelData.day
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: dayCell.modelData.picked ? Pva.onPrimary : Pva.text
                            }
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 4
                                height: 4
                                radius: 2
                                visible: dayCell.modelData.marked
                                color: dayCell.modelData.picked ? Pva.onPrimary : Pva.cyan
                            }
                        }
                        onTapped: calendar.controller.tapCell(dayCell.modelData.key)
                    }
                }
            }
        }
    }
}
