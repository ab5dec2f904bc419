import QtQml
import QtQuick
import QtQuick.Controls
import Pavlune
import PavluneUi

ApplicationWindow {
    id: window
    width: 1180
    height: 760
    visible: true
    title: services.app ? services.app.title : "pavlune"
    color: DudPalette.page
    font.family: PvaLanguage.fontFamily

    // The application theme on the standard controls of every page.
    palette.window: PavluneTheme.colors.page
    palette.windowText: PavluneTheme.colors.text
    palette.base: PavluneTheme.colors.surface
    palette.alternateBase: PavluneTheme.colors.drawer
    palette.text: PavluneTheme.colors.onSurface
    palette.button: PavluneTheme.colors.surface
    palette.buttonText: PavluneTheme.colors.onSurface
    palette.brightText: PavluneTheme.colors.onPrimary
    palette.highlight: PavluneTheme.colors.primary
    palette.highlightedText: PavluneTheme.colors.onPrimary
    palette.placeholderText: PavluneTheme.colors.hint
    palette.toolTipBase: PavluneTheme.colors.surface
    palette.toolTipText: PavluneTheme.colors.onSurface
    palette.mid: PavluneTheme.colors.outlineVariant
    palette.dark: PavluneTheme.colors.outline
    palette.light: PavluneTheme.colors.primaryContainer
    palette.link: PavluneTheme.colors.primary

    PavluneServices {
        id: services
    }

    // Start-up measurements turn on "pavlune.startup" to hear when the chat home is first drawn.
    LoggingCategory {
        id: startupLog
        name: "pavlune.startup"
        defaultLogLevel: LoggingCategory.Warning
    }
    property bool homeDrawn: false
    Connections {
        target: window
        enabled: services.ready && !window.homeDrawn
        function onFrameSwapped() {
            window.homeDrawn = true
            console.info(startupLog, "chat home drawn")
        }
    }

    // The theme mode and the language follow the settings once they are loaded.
    Binding {
        target: PavluneTheme
        property: "mode"
        value: services.app ? services.app.themeMode : "light"
    }
    Binding {
        target: PvaLanguage
        property: "locale"
        when: services.app !== null
        value: services.app ? services.app.localeName : ""
    }

    // The update dialog, when the start-up check found an installable release.
    Connections {
        target: services.updateGate
        function onDialogChanged() {
            if (services.updateGate.dialog)
                updateDialog.createObject(window, { controller: services.updateGate.dialog }).open()
        }
    }
    Component {
        id: updateDialog
        PvaSettingsUpdateDialog {}
    }

    // Start-up: a small thin ring on a light background until the services are ready.
    BusyIndicator {
        objectName: "startupRing"
        anchors.centerIn: parent
        width: 28
        height: 28
        running: !services.ready || (services.app ? services.app.restoring : true)
        visible: running
    }

    // The chat home is made once start-up has begun, after the first frame (the ring) is on
    // screen: the window shows at once, and the replies start-up waits for arrive while the home
    // is being made.
    Loader {
        objectName: "chatHome"
        anchors.fill: parent
        active: services.begun
        visible: services.ready && services.app !== null && !services.app.restoring
        Component.onCompleted: setSource(Qt.resolvedUrl("ChatHome.qml"), { services: services })
    }
}
