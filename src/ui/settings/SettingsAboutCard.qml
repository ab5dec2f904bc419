import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design

// The about card: the product, its kernel idea, the installed version and its main capability,
// over a 45 % black barrier; a press outside or "关闭" closes it.
PvaPopup {
    id: card
    property string version

    accessibleName: "PVA · Pavlune Agent"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 360) : 360
    padding: 0
    Overlay.modal: Rectangle { color: ThemeColors.aboutBarrier }
    background: Rectangle { color: Pva.card; radius: 20 }
    onClosed: destroy()
    // Made at once, as its ids make it anyway: the popup's accessible node reads the content
    // in a binding, inside which a deferred assignment would run.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 40
            radius: 20
            color: Pva.iconBlueBg
            ColumnLayout {
                id: header
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 6
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 88
                    implicitHeight: 88
                    radius: 44
                    color: ThemeColors.codeGround
                    Image {
                        anchors.fill: parent
                        anchors.margins: 12
                        source: "qrc:/assets/logo/pavlune_deer.png"
                        fillMode: Image.PreserveAspectFit
                        Accessible.ignored: true
                    }
                }
                PvaText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "PVA · Pavlune Agent"
                    textStyle: Pva.h1
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                PvaText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "岚舟青石 · 让每个人拥有自己的模型"
                    textStyle: Pva.sub
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 10
            Repeater {
                model: [
                    { icon: "inventory_2", label: "产品", value: "pavlune-agent（PVA）" },
                    { icon: "hub", label: "内核", value: "agent = model + harness" },
                    { icon: "info", label: "版本", value: "v" + card.version },
                    { icon: "auto_awesome", label: "能力", value: "工作蒸馏 · 产出私人模型" }
                ]
                delegate: RowLayout {
                    id: fact
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 10
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.label + " " + modelData.value
                    PvaIcon {
                        name: fact.modelData.icon
                        size: 18
                        color: Pva.iconBlue
                    }
                    PvaText {
                        text: fact.modelData.label
                        textStyle: Pva.caption
                    }
                    PvaText {
                        objectName: "aboutValue_" + fact.modelData.label
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        text: fact.modelData.value
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                }
            }
            PvaButton {
                objectName: "aboutClose"
                Layout.fillWidth: true
                Layout.topMargin: 6
                filled: true
                label: PvaT.t("common.close", "关闭")
                focus: true
                onTapped: card.close()
            }
        }
    }
}
