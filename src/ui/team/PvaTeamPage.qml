pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.PageHost
import Pavlune.Team

// "团队协作": the local team spaces and their creation; a space opens its detail page over the
// window.
PvaPage {
    id: root
    objectName: "teamPage"
    property TeamPageController controller
    title: "团队协作"

    function create() {
        const dialog = PvaKit.form(root, "新建团队空间", [
            { key: "name", label: "空间名称", hint: "空间名称" },
            { key: "description", label: "用途说明", hint: "用途说明（可选）" },
            { key: "note", label: "你是 owner，可在空间内添加成员并分配角色。", kind: "note" }
        ], "创建")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true && root.controller)
                root.controller.create(dialog.values.name, dialog.values.description)
        })
    }
    function openSpace(row) {
        const host = spaceHost.createObject(root.Window.window ? root.Window.window.contentItem : root) as PageHost
        if (!host)
            return
        host.controller = root.controller.openSpace(row, host)
        host.open()
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.load()
    }
    Component {
        id: spaceHost
        PageHost { title: "团队空间"; view: "qrc:/Pavlune/Team/TeamSpacePage.qml" }
    }

    actions: [
        DudIconButton {
            objectName: "teamAdd"
            iconName: "add"
            tooltip: "新建团队空间"
            enabled: !root.controller.loading
            onTapped: root.create()
        },
        PvaRefreshAction {
            objectName: "teamRefresh"
            enabled: !root.controller.loading
            onTriggered: root.controller.load()
        }
    ]

    PvaToast { id: toast; duration: 3000 }

    ProgressRing {
        anchors.centerIn: parent
        width: 20
        height: 20
        visible: root.controller.loading
    }
    ScrollView {
        anchors.fill: parent
        visible: !root.controller.loading
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                PvaText {
                    width: parent.width
                    text: "本机协作空间：成员角色与文件权限真实生效，所有操作写入审计日志。\n跨设备实时同步尚未配置；迁移可配合「快照备份」。"
                    textStyle: Pva.sub
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: root.controller.groupTitle }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.spaces.length === 0
                PvaEmpty { width: parent.width; icon: "groups"; text: "还没有团队空间\n点右上角 + 新建" }
            }
            Repeater {
                model: root.controller.spaces
                delegate: PvaCard {
                    id: space
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    insets: 4
                    PvaIconTile {
                        objectName: "spaceOpen_" + space.index
                        width: parent.width
                        tappable: true
                        iconName: "groups"
                        title: space.modelData.name
                        subtitle: space.modelData.subtitle
                        onTapped: root.openSpace(space.index)
                    }
                }
            }
        }
    }
    PvaToastView { toast: toast }
}
