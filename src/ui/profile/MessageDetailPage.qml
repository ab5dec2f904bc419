import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// "消息详情": one announcement's title, time and body, as plain text.
PvaPage {
    id: detail
    objectName: "messageDetail"
    property var message: ({})
    title: "消息详情"
    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        PvaCard {
            x: 16
            width: scroll.availableWidth - 32
            accessibleName: detail.message.title
            ColumnLayout {
                width: parent.width
                spacing: 8
                PvaText {
                    Layout.fillWidth: true
                    text: detail.message.title
                    textStyle: Pva.h2
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                PvaText {
                    Layout.fillWidth: true
                    text: detail.message.time
                    textStyle: Pva.caption
                }
                PvaText {
                    objectName: "messageBody"
                    Layout.fillWidth: true
                    text: detail.message.body
                    wrapMode: Text.Wrap
                    lineHeight: 1.7
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
