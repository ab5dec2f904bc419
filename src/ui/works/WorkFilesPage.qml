import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.Works

// A work's files below its folder; a file opens its read-only preview.
PvaPage {
    id: files
    objectName: "workFiles"
    property WorkFilesController controller
    signal previewRequested(string path)
    title: controller ? controller.title : ""
    ListView {
        id: list
        objectName: "workFilesList"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        model: files.controller.files
        // The list's header is a component a ListView cannot make bound on Qt 6.4 ("outside its creation
        // context"), so this file stays unbound and the header and the delegate read its names so.
        // qmllint disable unqualified
        header: ColumnLayout {
            width: list.width
            spacing: 10
            PvaText {
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                text: files.controller.folder
                textStyle: Pva.caption
                wrapMode: Text.WrapAnywhere
            }
            ProgressRing {
                Layout.alignment: Qt.AlignHCenter
                width: 22
                height: 22
                color: Pva.primary
                visible: files.controller.loading
            }
            PvaCard {
                objectName: "workFilesEmpty"
                Layout.fillWidth: true
                visible: !files.controller.loading && files.controller.files.length === 0
                accessibleName: "目录为空或已不存在"
                PvaEmpty {
                    width: parent.width
                    icon: "folder_off"
                    text: "目录为空或已不存在"
                }
            }
        }
        delegate: PvaIconTile {
            id: tile
            required property var modelData
            width: list.width
            tappable: true
            iconName: "description"
            title: tile.modelData.title
            subtitle: tile.modelData.subtitle
            onTapped: files.previewRequested(tile.modelData.path)
        }
        // qmllint enable unqualified
    }
}
