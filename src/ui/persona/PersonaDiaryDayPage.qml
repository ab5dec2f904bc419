pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// One diary day: its turns in order, and the deletion of the whole day.
PersonaSubPage {
    id: page
    property DiaryDayController controller
    notifier: controller
    objectName: "diaryDayPage"
    title: page.controller.title
    extraActions: [
        DudIconButton {
            objectName: "diaryDayDelete"
            iconName: "delete"
            color: Pva.red
            tooltip: "删除这一天"
            onTapped: {
                const dialog = PvaKit.confirm(page, page.controller.confirmTitle, page.controller.confirmText, "删除")
                if (dialog)
                    dialog.finished.connect(function (yes) { if (yes) page.controller.deleteDay() })
            }
        }
    ]
    Connections {
        target: page.controller
        function onClosed(result) { page.back() }
    }

    ListView {
        id: list
        objectName: "diaryEntries"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        spacing: 10
        reuseItems: true
        cacheBuffer: height
        model: page.controller.entries
        delegate: PvaCard {
            id: entryCard
            required property string speaker
            required property bool fromUser
            required property string time
            required property string text
            width: list.width
            accessibleName: speaker + " " + time
            ColumnLayout {
                width: parent.width
                spacing: 6
                RowLayout {
                    PvaTag { text: entryCard.speaker; tint: entryCard.fromUser ? Pva.primary : Pva.cyan; solid: true }
                    PvaText { text: entryCard.time; font.pixelSize: 11; color: Pva.textDim }
                }
                PvaText { Layout.fillWidth: true; text: entryCard.text; font.pixelSize: 14 }
            }
        }
    }
}
