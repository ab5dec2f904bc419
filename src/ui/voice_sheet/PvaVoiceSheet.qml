pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.VoiceSheet

// The voice sheet: the online Chinese and English read-aloud voices, a preview in any of them, and
// the chosen one marked; a tapped row is saved at once and the sheet stays open. `controller` is a
// VoiceSheetController (PavluneServices.createVoiceSheet()); closing the sheet ends it and its
// playback.
PvaPopup {
    id: sheet
    property var controller

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height * 0.78 : 0
    y: parent ? parent.height - height : 0
    padding: 0
    Overlay.modal: Rectangle { color: ThemeColors.modalDim }
    onClosed: {
        if (controller)
            controller.destroy()
        destroy()
    }

    background: Item {
        // Upper corners only: the lower half of a second rectangle squares the bottom.
        Rectangle {
            anchors.fill: parent
            radius: 22
            color: Pva.card
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 22
            color: Pva.card
        }
    }

    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: Item { // qmllint disable deferred-property-id
        Item {
            id: header
            objectName: "voiceSheetHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 20
            anchors.rightMargin: 8
            anchors.topMargin: 12
            height: titles.height
            Column {
                id: titles
                spacing: 2
                PvaText {
                    text: "音色"
                    textStyle: Pva.h2
                }
                Text {
                    textFormat: Text.PlainText
                    text: "微软 Edge TTS · 云端合成"
                    color: Pva.textDim
                    font.pixelSize: 11
                    font.weight: Font.Normal
                    lineHeight: 1.4
                    lineHeightMode: Text.ProportionalHeight
                }
            }
            Tappable {
                objectName: "voiceSheetClose"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                radius: 18
                onTapped: sheet.close()
                contentItem: PvaIcon {
                    name: "close"
                    size: 20
                    color: Pva.textDim
                }
            }
        }

        Item {
            id: body
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: header.bottom
            anchors.bottom: parent.bottom

            Column {
                objectName: "voiceSheetLoading"
                visible: sheet.controller && sheet.controller.loading
                anchors.centerIn: parent
                spacing: 16
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: parent.visible
                    palette.dark: Pva.primary
                }
                PvaText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "正在获取音色列表…"
                    textStyle: Pva.sub
                }
            }

            Column {
                objectName: "voiceSheetError"
                visible: sheet.controller && !sheet.controller.loading && sheet.controller.error.length > 0
                anchors.centerIn: parent
                width: parent.width
                spacing: 0
                PvaIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "cloud_off"
                    size: 34
                    color: Pva.textDim
                }
                Item { width: 1; height: 12 }
                Text {
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "音色列表加载失败"
                    color: Pva.text
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
                Item { width: 1; height: 6 }
                Text {
                    textFormat: Text.PlainText
                    objectName: "voiceSheetErrorText"
                    x: 32
                    width: parent.width - 64
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: sheet.controller ? sheet.controller.error : ""
                    color: Pva.textDim
                    font.pixelSize: 11
                }
                Item { width: 1; height: 16 }
                PvaButton {
                    objectName: "voiceSheetRetry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "重试"
                    iconName: "refresh"
                    filled: true
                    width: implicitContentWidth + leftPadding + rightPadding
                    height: implicitContentHeight + topPadding + bottomPadding
                    onTapped: sheet.controller.retry()
                }
            }

            Flickable {
                objectName: "voiceSheetList"
                visible: sheet.controller && !sheet.controller.loading && sheet.controller.error.length === 0
                anchors.fill: parent
                clip: true
                contentHeight: list.height + 24
                Column {
                    id: list
                    width: parent.width
                    VoiceGroup {
                        objectName: "voiceGroupChinese"
                        title: "中文"
                        voices: sheet.controller ? sheet.controller.chineseVoices : []
                    }
                    VoiceGroup {
                        objectName: "voiceGroupEnglish"
                        title: "英文"
                        voices: sheet.controller ? sheet.controller.englishVoices : []
                    }
                    Text {
                        textFormat: Text.PlainText
                        x: 20
                        width: parent.width - 40
                        topPadding: 18
                        wrapMode: Text.Wrap
                        text: "试听为微软 Edge 在线合成，需联网；点行即选中并保存。"
                        color: Pva.textDim
                        font.pixelSize: 11
                        lineHeight: 1.4
                        lineHeightMode: Text.ProportionalHeight
                    }
                }
            }
        }

        // The preview's failure, for 3 s.
        Rectangle {
            id: notice
            objectName: "voiceSheetNotice"
            property alias text: noticeText.text
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            width: Math.min(parent.width - 32, noticeText.implicitWidth + 32)
            height: noticeText.implicitHeight + 20
            radius: 8
            color: ThemeColors.notice
            visible: false
            Text {
                id: noticeText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                width: parent.width - 32
                wrapMode: Text.Wrap
                color: ThemeColors.onSolid
                font.pixelSize: 13
            }
            Timer {
                id: noticeTimer
                interval: 3000
                onTriggered: notice.visible = false
            }
        }
        Connections {
            target: sheet.controller
            function onPreviewFailed(message) {
                notice.text = message
                notice.visible = true
                noticeTimer.restart()
            }
        }
    }

    component VoiceGroup: Column {
        property string title
        property var voices: []
        width: parent ? parent.width : 0
        visible: voices.length > 0
        Text {
            textFormat: Text.PlainText
            x: 20
            topPadding: 16
            bottomPadding: 6
            text: parent.title
            color: Pva.groupTitle
            font.pixelSize: 13
            font.weight: Font.Bold
        }
        Repeater {
            model: parent.voices
            delegate: VoiceRow {
                required property var modelData
                voice: modelData
            }
        }
    }

    component VoiceRow: Tappable {
        id: row
        property var voice
        objectName: "voiceRow_" + voice.shortName
        width: parent ? parent.width : 0
        height: implicitContentHeight + topPadding + bottomPadding
        leftPadding: 20
        rightPadding: 20
        topPadding: 10
        bottomPadding: 10
        onTapped: sheet.controller.select(voice.shortName)
        // Made with its owner, not deferred: names inside it are read from outside it.
        contentItem: panel
        readonly property Row panel: Row {
            spacing: 0
            Rectangle {
                width: 36
                height: 36
                radius: 18
                anchors.verticalCenter: parent.verticalCenter
                color: row.voice.female ? Pva.iconPinkBg : Pva.iconBlueBg
                PvaIcon {
                    anchors.centerIn: parent
                    name: row.voice.female ? "face" : "person"
                    size: 18
                    color: row.voice.female ? Pva.iconPink : Pva.iconBlue
                }
            }
            Item { width: 12; height: 1 }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.availableWidth - 36 - 12 - 34 - 6 - 20
                spacing: 3
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    elide: Text.ElideRight
                    text: row.voice.displayName
                    color: Pva.text
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    elide: Text.ElideRight
                    text: row.voice.subtitle
                    color: Pva.textDim
                    font.pixelSize: 11
                }
            }
            Item {
                width: 34
                height: 34
                anchors.verticalCenter: parent.verticalCenter
                BusyIndicator {
                    anchors.fill: parent
                    anchors.margins: 8
                    visible: row.voice.previewing
                    running: visible
                    palette.dark: Pva.iconCyan
                }
                Tappable {
                    id: previewButton
                    objectName: "previewButton_" + row.voice.shortName
                    anchors.fill: parent
                    radius: 17
                    visible: !row.voice.previewing
                    PvaDeferredToolTip {
                        shown: previewButton.hovered
                        text: "试听"
                    }
                    onTapped: sheet.controller.preview(row.voice.shortName)
                    contentItem: PvaIcon {
                        name: "play_arrow"
                        size: 21
                        color: Pva.iconCyan
                    }
                }
            }
            Item { width: 6; height: 1 }
            PvaIcon {
                objectName: "selectionMark_" + row.voice.shortName
                anchors.verticalCenter: parent.verticalCenter
                name: row.voice.selected ? "check_circle" : "radio_button_unchecked"
                size: 20
                color: row.voice.selected ? Pva.primary : Pva.textDim
            }
        }
    }
}
