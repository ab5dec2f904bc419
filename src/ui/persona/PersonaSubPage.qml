import QtQuick
import Pavlune.Design
import Pavlune.Persona

// The frame of a persona sub-page: its title, a back button, and the notices of the controller it
// was opened with. Each sub-page declares that controller by its own type and hands it on here.
PvaPage {
    id: subPage
    property QtObject notifier: null
    property PersonaHost host: null
    property alias extraActions: extraRow.children
    signal back()

    actions: [
        Row {
            id: extraRow
            spacing: 4
        },
        DudIconButton {
            objectName: "subPageBack"
            iconName: "arrow_back"
            tooltip: "返回"
            onTapped: subPage.back()
        }
    ]
    // A sub-page's messages go to the persona page's one toast.
    Connections {
        target: subPage.notifier
        ignoreUnknownSignals: true
        function onToast(text, error) {
            if (subPage.host)
                subPage.host.showToast(text, error)
        }
    }
}
