import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// "我的日记": the recorded turns by day, filtered by a range or one day picked on the calendar. A
// card opens its day; the diary is read again when that page closes.
PersonaSubPage {
    id: page
    // The controller it was opened with, as the type the page reads.
    readonly property DiaryController diary: controller as DiaryController
    objectName: "diaryPage"
    title: "我的日记"

    function openDay(row) {
        const day = page.host.openSubPage(dayPage, function (owner) { return page.diary.openDay(row, owner) })
        day.StackView.removed.connect(function () {
            if (page && page.controller)
                page.diary.reload()
        })
    }

    Component { id: dayPage; PersonaDiaryDayPage { host: page.host; onBack: page.host.leave() } }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            PvaSegmented {
                objectName: "diaryRange"
                Layout.fillWidth: true
                options: [0, 1, 2]
                value: page.diary.range
                labelOf: function (option) { return ["最近一周", "最近一个月", "全部"][option] }
                onChanged: (option) => page.diary.range = option
            }
            PvaButton {
                objectName: "diaryCalendarToggle"
                label: page.diary.calendarShown ? "收起月历" : "月历"
                iconName: "calendar_month"
                filled: page.diary.calendarShown
                tint: page.diary.calendarShown ? Pva.primary : Pva.textSub
                onTapped: page.diary.calendarShown = !page.diary.calendarShown
            }
        }
        Tappable {
            objectName: "diaryPickedTag"
            Layout.leftMargin: 16
            visible: page.diary.pickedTag.length > 0
            text: page.diary.pickedTag
            background: Item {}
            contentItem: PvaTag { text: page.diary.pickedTag; tint: Pva.purple; solid: true }
            onTapped: page.diary.clearPick()
        }
        DiaryCalendar {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: page.diary.calendarShown
            controller: page.diary
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ProgressRing {
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: page.diary.loading
            }
            PvaEmpty {
                anchors.centerIn: parent
                width: parent.width - 32
                visible: !page.diary.loading && page.diary.error.length > 0
                icon: "error_outline"
                text: page.diary.error
            }
            PvaEmpty {
                anchors.centerIn: parent
                width: parent.width - 32
                visible: !page.diary.loading && page.diary.error.length === 0 && grid.count === 0
                icon: "menu_book"
                text: page.diary.emptyText
            }
            GridView {
                id: grid
                objectName: "diaryGrid"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 10
                visible: !page.diary.loading && page.diary.error.length === 0
                clip: true
                model: page.diary.cards
                cellWidth: Math.floor(width / 2)
                cellHeight: Math.floor((cellWidth - 12) / 0.92) + 12
                // Cards a screen ahead are made in the background, not in the frame that needs them.
                cacheBuffer: height
                reuseItems: true
                activeFocusOnTab: false
                delegate: Item {
                    id: dayCard
                    required property int index
                    required property string day
                    required property string shortDay
                    required property int count
                    required property string excerpt
                    width: grid.cellWidth
                    height: grid.cellHeight
                    PvaCard {
                        anchors.fill: parent
                        anchors.rightMargin: 12
                        anchors.bottomMargin: 12
                        tappable: true
                        accessibleName: dayCard.shortDay + "，" + dayCard.count + " 条"
                        onTapped: page.openDay(dayCard.index)
                        ColumnLayout {
                            width: parent.width
                            height: parent.height
                            spacing: 6
                            RowLayout {
                                Layout.fillWidth: true
                                PvaTag { text: dayCard.shortDay }
                                Item { Layout.fillWidth: true }
                                PvaTag { text: dayCard.count + " 条"; tint: Pva.cyan }
                            }
                            PvaText {
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                text: dayCard.excerpt
                                textStyle: Pva.sub
                                maximumLineCount: 6
                                elide: Text.ElideRight
                            }
                            PvaText { text: "偷看"; color: Pva.primary }
                        }
                    }
                }
            }
        }
    }
}
