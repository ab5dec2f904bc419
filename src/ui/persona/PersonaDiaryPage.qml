import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// "我的日记": the recorded turns by day, filtered by a range or one day picked on the calendar. A
// card opens its day; the diary is read again when that page closes.
PersonaSubPage {
    id: page
    property DiaryController controller
    notifier: controller
    objectName: "diaryPage"
    title: "我的日记"

    function openDay(row) {
        const day = page.host.openSubPage(dayPage, function (owner) { return page.controller.openDay(row, owner) })
        day.StackView.removed.connect(function () {
            if (page && page.controller)
                page.controller.reload()
        })
    }

    // The stack's pages are components a StackView cannot make bound on Qt 6.4 ("outside its
    // creation context"), so this file stays unbound and they read its names so.
    // qmllint disable unqualified
    Component { id: dayPage; PersonaDiaryDayPage { host: page.host; onBack: page.host.leave() } }
    // qmllint enable unqualified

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
                value: page.controller.range
                labels: ["最近一周", "最近一个月", "全部"]
                onChanged: (option) => page.controller.range = option
            }
            PvaButton {
                objectName: "diaryCalendarToggle"
                label: page.controller.calendarShown ? "收起月历" : "月历"
                iconName: "calendar_month"
                filled: page.controller.calendarShown
                tint: page.controller.calendarShown ? Pva.primary : Pva.textSub
                onTapped: page.controller.calendarShown = !page.controller.calendarShown
            }
        }
        Tappable {
            objectName: "diaryPickedTag"
            Layout.leftMargin: 16
            visible: page.controller.pickedTag.length > 0
            text: page.controller.pickedTag
            background: Item {}
            contentItem: PvaTag { text: page.controller.pickedTag; tint: Pva.purple; solid: true }
            onTapped: page.controller.clearPick()
        }
        DiaryCalendar {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: page.controller.calendarShown
            controller: page.controller
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ProgressRing {
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: page.controller.loading
            }
            PvaEmpty {
                anchors.centerIn: parent
                width: parent.width - 32
                visible: !page.controller.loading && page.controller.error.length > 0
                icon: "error_outline"
                text: page.controller.error
            }
            PvaEmpty {
                anchors.centerIn: parent
                width: parent.width - 32
                visible: !page.controller.loading && page.controller.error.length === 0 && grid.count === 0
                icon: "menu_book"
                text: page.controller.emptyText
            }
            GridView {
                id: grid
                objectName: "diaryGrid"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 10
                visible: !page.controller.loading && page.controller.error.length === 0
                clip: true
                model: page.controller.cards
                cellWidth: Math.floor(width / 2)
                cellHeight: Math.floor((cellWidth - 12) / 0.92) + 12
                // Cards a screen ahead are made in the background, not in the frame that needs them.
                cacheBuffer: height
                reuseItems: true
                activeFocusOnTab: false
                // This file's sub-page goes on a StackView and so stays unbound (Qt 6.4), and its delegates with it.
                // qmllint disable unqualified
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
                // qmllint enable unqualified
            }
        }
    }
}
