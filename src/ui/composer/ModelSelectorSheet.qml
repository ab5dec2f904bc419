import QtQuick
import QtQuick.Controls
import Pavlune.Design
import Pavlune.Composer

// The model picker: the composer's options by group with the selection marked; closes with the
// tapped option, or with undefined when dismissed. With no model of the user's own it invites them
// to add one on the training page.
PvaPopup {
    id: sheet
    objectName: "modelSelector"
    accessibleName: "选择模型"
    property var options: []
    property string selectedId
    readonly property var sheetData: ModelSelectorRules.modelSheet(options, selectedId)
    property var result
    property bool done: false
    signal finished(var option)
    signal addRequested()

    function moveFocus(from, forward) {
        const to = from ? from.nextItemInFocusChain(forward) : null
        if (to)
            to.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    function choose(option) {
        result = option
        close()
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? parent.width : 0
    height: Math.min(content.implicitHeight, parent ? parent.height * 0.9 : 600)
    x: 0
    y: parent ? parent.height - height : 0
    padding: 0
    Overlay.modal: Rectangle { color: DudPalette.scrim }

    background: Rectangle {
        color: PavluneTheme.colors.bottomSheet
        radius: 16
        // Only the top corners are round.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 16
            color: parent.color
        }
    }
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: Flickable { // qmllint disable deferred-property-id
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The arrow keys move between the options as Tab and Shift+Tab do.
        focus: true
        Keys.onDownPressed: sheet.moveFocus(Window.activeFocusItem, true)
        Keys.onUpPressed: sheet.moveFocus(Window.activeFocusItem, false)
        Column {
            id: content
            width: parent.width
            Item { width: 1; height: 8 }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 4
                radius: 2
                color: RudoTheme.colors.background
            }
            Item { width: 1; height: 12 }
            Text {
                textFormat: Text.PlainText
                x: 12
                width: parent.width - 24
                text: "选择模型"
                color: RudoTheme.colors.foreground
                font.pixelSize: 17
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: 2 }
            Text {
                textFormat: Text.PlainText
                x: 12
                width: parent.width - 24
                text: "只显示你已添加的模型 ·（云端）走 API ·（本地）用权重"
                color: RudoTheme.colors.mutedForeground
                font.pixelSize: 13
                lineHeight: 1.4
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 8 }
            Item {
                visible: sheet.sheetData.showsHint
                width: parent.width
                height: visible ? hint.height + 16 : 0
                Rectangle {
                    id: hint
                    objectName: "addHint"
                    x: 12
                    y: 4
                    width: parent.width - 24
                    height: hintRow.implicitHeight + 24
                    radius: 12
                    color: Qt.rgba(RudoTheme.colors.background.r, RudoTheme.colors.background.g, RudoTheme.colors.background.b, 0.12)
                    Row {
                        id: hintRow
                        anchors.centerIn: parent
                        Text {
                            textFormat: Text.PlainText
                            text: "暂未有模型，是否前往"
                            color: RudoTheme.colors.mutedForeground
                            font.pixelSize: 13
                            lineHeight: 1.6
                        }
                        Tappable {
                            objectName: "addModel"
                            text: "添加"
                            padding: 0
                            background: Item {}
                            contentItem: Text {
                                textFormat: Text.PlainText
                                text: "添加"
                                color: RudoTheme.colors.primary
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                            }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            onTapped: sheet.addRequested()
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: "？"
                            color: RudoTheme.colors.mutedForeground
                            font.pixelSize: 13
                            lineHeight: 1.6
                        }
                    }
                }
            }
            // Each row's Loader picks a component of this file, and a Loader cannot make a bound component on
            // Qt 6.4 ("outside its creation context"), so the rows read the sheet's names unbound.
            // qmllint disable unqualified
            Repeater {
                model: sheet.sheetData.rows
                Loader {
                    id: entry
                    required property var modelData
                    width: content.width
                    sourceComponent: modelData.header !== undefined ? header : option
                    Component {
                        id: header
                        Text {
                            textFormat: Text.PlainText
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 8
                            bottomPadding: 2
                            text: entry.modelData.header
                            color: RudoTheme.colors.mutedForeground
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            font.letterSpacing: 0.4
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                    }
                    Component {
                        id: option
                        Tappable {
                            text: entry.modelData.label
                            Accessible.description: entry.modelData.subtitle
                            Accessible.checkable: true
                            Accessible.checked: entry.modelData.selected
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 6
                            bottomPadding: 6
                            onTapped: sheet.choose(entry.modelData)
                            background: Item {}
                            contentItem: Row {
                                spacing: 16
                                PvaIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: entry.modelData.icon
                                    size: 20
                                    color: RudoTheme.colors.foreground
                                }
                                Column {
                                    width: content.width - 32 - 20 - 16 - (entry.modelData.selected ? 36 : 0)
                                    Text {
                                        textFormat: Text.PlainText
                                        width: parent.width
                                        text: entry.modelData.label
                                        color: RudoTheme.colors.foreground
                                        font.pixelSize: 14
                                        font.weight: entry.modelData.selected ? Font.DemiBold : Font.Normal
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        width: parent.width
                                        text: entry.modelData.subtitle
                                        color: RudoTheme.colors.mutedForeground
                                        font.pixelSize: 13
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                    }
                                }
                                PvaIcon {
                                    visible: entry.modelData.selected
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "check_circle"
                                    size: 20
                                    color: RudoTheme.colors.primary
                                }
                            }
                        }
                    }
                }
            }
            // qmllint enable unqualified
            Item { width: 1; height: 12 }
        }
    }
    onClosed: {
        if (done)
            return
        done = true
        finished(result)
        destroy()
    }
}
