import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Persona

// "人设管理": the active persona's identity, personality and audience, one tab each.
PersonaSubPage {
    id: page
    property IdentityController controller
    notifier: controller
    objectName: "identityPage"
    title: "人设管理"

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaSegmented {
                objectName: "identityTabs"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                options: [0, 1, 2]
                value: page.controller.tab
                labels: page.controller.tabLabels
                onChanged: (option) => page.controller.tab = option
            }
            PvaText {
                Layout.leftMargin: 16
                text: page.controller.personaLine
                textStyle: Pva.sub
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: "IDENTITY" }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    RowLayout {
                        spacing: 6
                        PvaIcon { name: "badge"; color: Pva.primary }
                        PvaText { text: page.controller.fileLabel; font.bold: true }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: Math.max(8 * 20 + 20, editor.implicitHeight + 20)
                        radius: 10
                        color: Pva.cardAlt
                        border.color: Pva.divider
                        TextArea {
                            id: editor
                            objectName: "identityText"
                            anchors.fill: parent
                            anchors.margins: 10
                            text: page.controller.text
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 13
                            color: Pva.text
                            placeholderText: page.controller.hint
                            placeholderTextColor: Pva.textSub
                            background: Item {}
                            Accessible.name: page.controller.fileLabel
                            onTextChanged: if (text !== page.controller.text) page.controller.text = text
                            // Tab leaves the text for the next control instead of typing a tab.
                            Keys.onTabPressed: (event) => {
                                nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                event.accepted = true
                            }
                            Keys.onBacktabPressed: (event) => {
                                nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                                event.accepted = true
                            }
                        }
                    }
                    PvaButton {
                        objectName: "identitySave"
                        Layout.alignment: Qt.AlignRight
                        label: "保存"
                        iconName: "check"
                        filled: true
                        onTapped: page.controller.save()
                    }
                }
            }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 24
                PvaText { width: parent.width; text: page.controller.hint; textStyle: Pva.sub }
            }
        }
    }
}
