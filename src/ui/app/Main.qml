import QtQml
import QtQuick
import Pavlune
import Pavlune.Design
import Pavlune.UpdateGate

// The window's content. The desktop program shows its window before it loads this (its first
// frame is the page alone, in the brightness the program last showed); the content then gives the window its page colour and
// theme palette, shows the start-up ring until the services are ready, and makes the chat home.
Item {
    id: root
    anchors.fill: parent

    // The application theme on the standard controls of every page and popup. (Popups take the
    // window's palette, so it is handed to the window; the window carries no font: the chat home's
    // root and the popups give the language's font themselves.)
    palette.window: PavluneTheme.palette.window
    palette.windowText: PavluneTheme.palette.windowText
    palette.base: PavluneTheme.palette.base
    palette.alternateBase: PavluneTheme.palette.alternateBase
    palette.text: PavluneTheme.palette.text
    palette.button: PavluneTheme.palette.button
    palette.buttonText: PavluneTheme.palette.buttonText
    palette.brightText: PavluneTheme.palette.brightText
    palette.highlight: PavluneTheme.palette.highlight
    palette.highlightedText: PavluneTheme.palette.highlightedText
    palette.placeholderText: PavluneTheme.palette.placeholderText
    palette.toolTipBase: PavluneTheme.palette.toolTipBase
    palette.toolTipText: PavluneTheme.palette.toolTipText
    palette.light: PavluneTheme.palette.light
    palette.midlight: PavluneTheme.palette.midlight
    palette.mid: PavluneTheme.palette.mid
    palette.dark: PavluneTheme.palette.dark
    palette.link: PavluneTheme.palette.link

    Binding {
        target: root.Window.window
        property: "palette"
        value: root.palette
    }
    Binding {
        target: root.Window.window
        property: "color"
        value: DudPalette.page
    }

    PavluneServices {
        id: services
    }

    // The chat home shows once start-up is done and a stored session has been looked at; until
    // then the ring shows and a click reaches nothing.
    readonly property bool homeShown: services.ready && services.app !== null && !services.app.restoring

    // Start-up measurements turn on "pavlune.startup" to hear when the chat home is first drawn:
    // the first frame swapped after one was prepared with the home shown (a threaded render loop
    // may report a frame it synchronised before), so a click from then on reaches the home.
    LoggingCategory {
        id: startupLog
        name: "pavlune.startup"
        defaultLogLevel: LoggingCategory.Warning
    }
    property bool homePrepared: false
    property bool homeDrawn: false
    Connections {
        target: root.Window.window
        enabled: root.homeShown && !root.homePrepared
        function onAfterAnimating() {
            root.homePrepared = true
        }
    }
    Connections {
        target: root.Window.window
        enabled: root.homePrepared && !root.homeDrawn
        function onFrameSwapped() {
            root.homeDrawn = true
            console.info(startupLog, "chat home drawn")
        }
    }

    // The theme mode and the language follow the settings once they are loaded (until then the
    // theme shows the brightness the program last showed).
    Binding {
        target: PavluneTheme
        property: "mode"
        when: services.app !== null
        value: services.app ? services.app.themeMode : ""
    }
    Binding {
        target: PvaLanguage
        property: "locale"
        when: services.app !== null
        value: services.app ? services.app.localeName : ""
    }

    // The update dialog, when the start-up check found an installable release. Its type is read
    // only then.
    Connections {
        target: services.updateGate
        function onDialogChanged() {
            if (!services.updateGate.dialog)
                return
            UpdateDialogs.open(root, services.updateGate.dialog)
        }
    }

    // Start-up: a small thin ring on the page until the services are ready. Once it stops,
    // nothing in the window moves, so an idle window draws no frames.
    ProgressRing {
        id: startupRing
        objectName: "startupRing"
        property bool running: !services.ready || (services.app ? services.app.restoring : true)
        anchors.centerIn: parent
        width: 28
        height: 28
        color: PavluneTheme.colors.outline
        visible: running
        Accessible.role: Accessible.Indicator
        Accessible.name: "加载中…"
        Accessible.ignored: !visible
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: startupRing.running
        }
    }

    // The chat home is made once start-up has begun, after the content's first frame (the ring)
    // is on screen: the ring shows at once, and the replies start-up waits for arrive while the
    // home is being made.
    Loader {
        objectName: "chatHome"
        anchors.fill: parent
        active: services.begun
        visible: root.homeShown
        Component.onCompleted: setSource(Qt.resolvedUrl("ChatHome.qml"), { services: services })
    }
}
