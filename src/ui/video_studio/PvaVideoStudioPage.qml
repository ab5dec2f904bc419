pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.VideoStudio

// "视频工作室": the auto-edit form, the command it builds with its checks, the last run and the job
// history.
PvaPage {
    id: root
    objectName: "videoStudioPage"
    property VideoStudioController controller
    title: "视频工作室"
    closable: true

    // The last build and run as the controller gives them (undefined before one).
    readonly property var built: root.controller.built || ({})
    readonly property var lastRun: root.controller.lastRun || ({})
    function form() {
        return {
            assets: assetsField.text, output: outputField.text, subtitles: subtitlesField.text,
            music: musicField.text, width: widthField.text, height: heightField.text, fps: fpsField.text
        }
    }

    PvaToast { id: toast; replace: true; duration: 3000 }
    PvaToastView { toast: toast }
    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.load()
    }

    actions: [
        DudIconButton {
            objectName: "videoDependencyCheck"
            iconName: "fact_check"
            tooltip: "依赖检查命令"
            enabled: root.controller.built !== undefined
            onTapped: toast.show(root.controller.dependencyCheck(), false)
        }
    ]

    component Field: TextField {
        Layout.fillWidth: true
        selectByMouse: true
        Accessible.name: placeholderText
    }

    Item {
        anchors.fill: parent
        ProgressRing {
            anchors.centerIn: parent
            width: 24
            height: 24
            color: Pva.primary
            visible: root.controller.loading
        }
        ScrollView {
            id: scroll
            anchors.fill: parent
            visible: !root.controller.loading
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 32
                x: 16
                spacing: 8
                PvaCard {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    visible: root.controller.error.length > 0
                    accessibleName: root.controller.error
                    PvaText {
                        objectName: "videoError"
                        width: parent.width
                        text: root.controller.error
                        textStyle: Pva.sub
                        color: Pva.red
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                PvaCard {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        PvaText { text: "素材路径（每行一个）"; textStyle: Pva.h2 }
                        TextArea {
                            id: assetsField
                            objectName: "videoAssets"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.min(Math.max(implicitHeight, 4 * 20), 10 * 20)
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.NoWrap
                            placeholderText: "sandbox/video/a.mp4\nsandbox/video/b.mp4"
                            Accessible.name: "素材路径（每行一个）"
                            KeyNavigation.priority: KeyNavigation.BeforeItem
                            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        }
                        Field { id: outputField; objectName: "videoOutput"; placeholderText: "输出路径，如 sandbox/video/final.mp4" }
                        Field { id: subtitlesField; objectName: "videoSubtitles"; placeholderText: "SRT 字幕路径（可选）" }
                        Field { id: musicField; objectName: "videoMusic"; placeholderText: "背景音乐路径（可选）" }
                        RowLayout {
                            Layout.fillWidth: true
                            Field { id: widthField; objectName: "videoWidth"; text: "1280"; placeholderText: "宽"; inputMethodHints: Qt.ImhDigitsOnly }
                            Field { id: heightField; objectName: "videoHeight"; text: "720"; placeholderText: "高"; inputMethodHints: Qt.ImhDigitsOnly }
                            Field { id: fpsField; objectName: "videoFps"; text: "30"; placeholderText: "帧率"; inputMethodHints: Qt.ImhDigitsOnly }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            PvaButton {
                                objectName: "videoGenerate"
                                Layout.fillWidth: true
                                label: "生成命令"
                                iconName: "terminal"
                                onTapped: {
                                    if (!root.controller.running)
                                        root.controller.generate(root.form())
                                }
                            }
                            PvaButton {
                                objectName: "videoRun"
                                Layout.fillWidth: true
                                filled: true
                                iconName: "movie"
                                label: root.controller.running ? "执行中…" : "执行剪辑"
                                onTapped: root.controller.run(root.form())
                            }
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    visible: root.controller.built !== undefined
                    title: "命令与依赖"
                }
                PvaCard {
                    Layout.fillWidth: true
                    visible: root.controller.built !== undefined
                    ColumnLayout {
                        width: parent.width
                        TextEdit {
                            objectName: "videoCommand"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.WrapAnywhere
                            font.family: "monospace"
                            font.pixelSize: 11
                            color: Pva.textDim
                            text: root.built.command || ""
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "生成的命令"
                        }
                        PvaText {
                            Layout.fillWidth: true
                            text: root.built.dependencyCheck || ""
                            font.pixelSize: 11
                            color: Pva.textDim
                        }
                        PvaText {
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: root.built.importCheck || ""
                            font.pixelSize: 11
                            color: Pva.textDim
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    visible: root.controller.lastRun !== undefined
                    title: "最近一次执行"
                }
                PvaCard {
                    objectName: "videoLastRun"
                    Layout.fillWidth: true
                    visible: root.controller.lastRun !== undefined
                    accessibleName: root.lastRun.heading || ""
                    ColumnLayout {
                        width: parent.width
                        RowLayout {
                            Layout.fillWidth: true
                            PvaIcon {
                                name: root.lastRun.ok ? "check_circle" : "error"
                                size: 16
                                color: root.lastRun.ok ? Pva.green : Pva.red
                            }
                            PvaText {
                                objectName: "videoLastRunHeading"
                                Layout.fillWidth: true
                                text: root.lastRun.heading || ""
                                textStyle: Pva.h2
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            PvaTag {
                                text: root.lastRun.status || ""
                                tint: root.lastRun.ok ? Pva.green : Pva.red
                            }
                        }
                        PvaText {
                            objectName: "videoLastRunError"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: root.lastRun.error || ""
                            color: Pva.red
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        PvaText {
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: root.lastRun.info || ""
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        PvaText {
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: root.lastRun.output || ""
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
                PvaGroupTitle {
                    Layout.fillWidth: true
                    title: "任务历史（" + root.controller.jobs.length + "）"
                }
                PvaCard {
                    Layout.fillWidth: true
                    visible: root.controller.jobs.length === 0
                    accessibleName: "还没有执行记录"
                    PvaEmpty { text: "还没有执行记录\n生成命令并真实执行后会落盘"; icon: "movie_filter" }
                }
                Repeater {
                    model: root.controller.jobs
                    delegate: PvaCard {
                        id: jobCard
                        required property var modelData
                        required property int index
                        objectName: "videoJob_" + index
                        Layout.fillWidth: true
                        accessibleName: jobCard.modelData.output
                        ColumnLayout {
                            width: parent.width
                            RowLayout {
                                Layout.fillWidth: true
                                PvaText {
                                    Layout.fillWidth: true
                                    text: jobCard.modelData.output
                                    font.pixelSize: 16
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                                PvaTag { text: jobCard.modelData.status; tint: jobCard.modelData.done ? Pva.green : Pva.red }
                                DudIconButton {
                                    objectName: "videoDelete_" + jobCard.index
                                    iconName: "delete"
                                    color: Pva.red
                                    tooltip: "删除记录"
                                    Accessible.name: "删除记录 " + jobCard.modelData.output
                                    onTapped: root.controller.deleteJob(jobCard.index)
                                }
                            }
                            PvaText { Layout.fillWidth: true; text: jobCard.modelData.line; textStyle: Pva.caption }
                            PvaText {
                                Layout.fillWidth: true
                                text: jobCard.modelData.time
                                textStyle: Pva.caption
                                color: jobCard.modelData.failed ? Pva.red : Pva.textDim
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
                Item { Layout.preferredHeight: 16 }
            }
        }
    }
}
