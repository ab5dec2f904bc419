pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Training

// Where the teacher model comes from: the API form with its saved cloud models, or the local weight
// files. Saved keys never come back here: the key field holds only what is typed.
ColumnLayout {
    id: source
    required property TeacherSourceController teacher
    signal confirmDelete(string title, string body, var action)
    spacing: 10

    Component.onCompleted: source.teacher.keyCleared.connect(() => { keyField.text = "" })

    // The two source tabs, the current one raised.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 44
        radius: 12
        color: Pva.card
        border.color: Pva.border
        RowLayout {
            anchors.fill: parent
            anchors.margins: 4
            spacing: 4
            Repeater {
                model: ["调用 API", "本地基底模型"]
                Tappable {
                    id: segment
                    required property string modelData
                    readonly property bool current: source.teacher.sourceTab === segment.modelData
                    objectName: "teacherTab_" + segment.modelData
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: segment.modelData
                    radius: 9
                    Accessible.checkable: true
                    Accessible.checked: segment.current
                    background: Rectangle {
                        radius: segment.radius
                        color: segment.current ? Pva.bg : ThemeColors.transparent
                        Behavior on color { ColorAnimation { duration: 160 } }
                    }
                    contentItem: PvaText {
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: segment.text
                        color: segment.current ? Pva.primary : Pva.textSub
                        font.weight: segment.current ? Font.Bold : Font.Normal
                    }
                    onTapped: source.teacher.sourceTab = segment.modelData
                }
            }
        }
    }

    PvaCard {
        objectName: "teacherApiCard"
        Layout.fillWidth: true
        visible: source.teacher.sourceTab === "调用 API"
        accessibleName: "调用 API"
        GridLayout {
            width: parent.width
            columns: 2
            columnSpacing: 10
            rowSpacing: 10
            PvaText { text: "模型厂商"; textStyle: Pva.sub; Layout.preferredWidth: 90 }
            ComboBox {
                objectName: "teacherVendor"
                Layout.fillWidth: true
                model: source.teacher.vendorNames
                currentIndex: source.teacher.vendorIndex
                Accessible.name: "模型厂商"
                onActivated: index => source.teacher.chooseVendor(source.teacher.vendorNames[index])
            }
            PvaText { text: "API Base URL"; textStyle: Pva.sub }
            TextField {
                objectName: "teacherBaseUrl"
                Layout.fillWidth: true
                text: source.teacher.baseUrl
                selectByMouse: true
                Accessible.name: "API Base URL"
                onTextEdited: source.teacher.baseUrl = text
            }
            PvaText { text: "API Key"; textStyle: Pva.sub }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: keyField
                    objectName: "teacherKey"
                    Layout.fillWidth: true
                    placeholderText: source.teacher.keyHint
                    echoMode: source.teacher.keyVisible ? TextInput.Normal : TextInput.Password
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    selectByMouse: true
                    Accessible.name: "API Key"
                    onTextEdited: source.teacher.setKey(text)
                }
                DudIconButton {
                    objectName: "teacherKeyEye"
                    iconName: source.teacher.keyVisible ? "visibility" : "visibility_off"
                    tooltip: source.teacher.keyVisible ? "隐藏 API Key" : "显示 API Key"
                    onTapped: source.teacher.keyVisible = !source.teacher.keyVisible
                }
            }
            PvaText { text: "教师模型"; textStyle: Pva.sub }
            TextField {
                objectName: "teacherModel"
                Layout.fillWidth: true
                text: source.teacher.model
                selectByMouse: true
                Accessible.name: "教师模型"
                onTextEdited: source.teacher.model = text
            }
            RowLayout {
                Layout.columnSpan: 2
                Layout.fillWidth: true
                spacing: 10
                FormButton {
                    objectName: "teacherTest"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: source.teacher.testing ? "测试中…" : "测试 API 连通"
                    iconName: "wifi_tethering"
                    busy: source.teacher.testing
                    tappable: !source.teacher.testing
                    onTapped: source.teacher.testApi()
                }
                FormButton {
                    objectName: "teacherSave"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: source.teacher.saving ? "保存中…" : "保存为云端模型"
                    iconName: "link"
                    primary: true
                    busy: source.teacher.saving
                    tappable: !source.teacher.testing
                    onTapped: source.teacher.saveCloud()
                }
            }
            PvaText {
                objectName: "teacherSaveProblem"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                visible: source.teacher.saveProblem.length > 0
                text: source.teacher.saveProblem
                color: Pva.red
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
                Accessible.ignored: !visible
            }
        }
    }
    PvaText {
        Layout.fillWidth: true
        visible: source.teacher.sourceTab === "调用 API"
        text: "保存后出现在右下角选择器里（带「云端」标记），选中即可用。可添加多个。API Key 仅本机存储，不写进日志。"
        textStyle: Pva.caption
        color: Pva.textDim
        wrapMode: Text.Wrap
    }
    PvaGroupTitle {
        Layout.fillWidth: true
        visible: source.teacher.sourceTab === "调用 API"
        title: "我添加的云端模型"
        trailing: PvaTag { text: source.teacher.cloudRows.length + " 个"; tint: Pva.primary }
    }
    PvaCard {
        Layout.fillWidth: true
        visible: source.teacher.sourceTab === "调用 API" && source.teacher.cloudRows.length === 0
        accessibleName: "还没有云端模型"
        PvaEmpty { text: "还没有云端模型"; icon: "cloud_off" }
    }
    Repeater {
        model: source.teacher.sourceTab === "调用 API" ? source.teacher.cloudRows : []
        PvaCard {
            id: cloudRow
            required property var modelData
            required property int index
            Layout.fillWidth: true
            accessibleName: cloudRow.modelData.name
            RowLayout {
                width: parent.width
                spacing: 10
                Rectangle {
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    radius: 10
                    color: Pva.iconBlueBg
                    PvaIcon { anchors.centerIn: parent; name: "cloud"; color: Pva.iconBlue }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        PvaText {
                            Layout.fillWidth: true
                            text: cloudRow.modelData.name
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        PvaTag { visible: cloudRow.modelData.current; text: "当前"; tint: Pva.green }
                    }
                    PvaText {
                        Layout.fillWidth: true
                        text: cloudRow.modelData.line
                        textStyle: Pva.caption
                        color: Pva.textDim
                        elide: Text.ElideRight
                    }
                }
                RowMenu {
                    objectName: "cloudMenu_" + cloudRow.index
                    items: [{ label: "修改", value: "edit" }, { label: "删除", value: "delete", danger: true }]
                    onChosen: value => {
                        if (value === "edit") {
                            source.teacher.editCloud(cloudRow.modelData.id)
                            return
                        }
                        const d = source.teacher.deleteCloudDialog(cloudRow.modelData.id)
                        const at = cloudRow.modelData.id
                        source.confirmDelete(d.title, d.body, () => source.teacher.deleteCloud(at))
                    }
                }
            }
        }
    }

    PvaCard {
        objectName: "teacherLocalCard"
        Layout.fillWidth: true
        visible: source.teacher.sourceTab === "本地基底模型"
        accessibleName: "本地基底模型"
        ColumnLayout {
            width: parent.width
            spacing: 10
            PvaText { text: "本地基底模型"; textStyle: Pva.h2; Accessible.role: Accessible.Heading; Accessible.name: text }
            PvaText {
                Layout.fillWidth: true
                text: "选择一个已下载的本地 GGUF 权重作为基底，通过 harness 跑「模型 → 工具 → 沙箱 → 回写」循环蒸馏。"
                textStyle: Pva.sub
                wrapMode: Text.Wrap
            }
            PvaTag {
                visible: source.teacher.localRows.length === 0
                text: "暂无本地权重"
                tint: Pva.textSub
            }
            Repeater {
                model: source.teacher.sourceTab === "本地基底模型" ? source.teacher.localRows : []
                Rectangle {
                    id: localRow
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    implicitHeight: localLine.implicitHeight + 20
                    radius: 10
                    color: localRow.modelData.selected ? Qt.rgba(Pva.primary.r, Pva.primary.g, Pva.primary.b, 0.08) : Pva.card
                    border.width: localRow.modelData.selected ? 2 : 1
                    border.color: localRow.modelData.selected ? Pva.primary : Pva.border
                    RowLayout {
                        id: localLine
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 10
                        PvaIcon { name: "memory"; color: Pva.iconPurple }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            PvaText {
                                Layout.fillWidth: true
                                text: localRow.modelData.name
                                font.weight: Font.Medium
                                elide: Text.ElideRight
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            PvaText { text: localRow.modelData.size; textStyle: Pva.caption; color: Pva.textDim }
                        }
                        PvaIcon { visible: localRow.modelData.selected; name: "check_circle"; color: Pva.primary }
                        RowMenu {
                            objectName: "localMenu_" + localRow.index
                            items: localRow.modelData.selected
                                   ? [{ label: "删除", value: "delete", danger: true }]
                                   : [{ label: "选为当前", value: "select" }, { label: "删除", value: "delete", danger: true }]
                            onChosen: value => {
                                if (value === "select") {
                                    source.teacher.selectLocal(localRow.modelData.id)
                                    return
                                }
                                const d = source.teacher.deleteLocalDialog(localRow.modelData.id)
                                const at = localRow.modelData.id
                                source.confirmDelete(d.title, d.body, () => source.teacher.deleteLocal(at))
                            }
                        }
                    }
                }
            }
        }
    }
}
