import QtQuick
import QtQuick.Controls
import Pavlune
import Pavlune.Chat
import Pavlune.Composer
import Pavlune.Design
import Pavlune.Drawer

// The chat home with its composer and drawer over the window's start-up root. The window loads it
// by address once its first frame is on screen, so none of its types (nor any control type) is read
// before that frame. The window is a plain one, which carries no font: this root gives the
// language's font to every control below it, and the font and the window's palette to the shared
// tool tip, a popup of its own.
Control {
    id: root

    required property PavluneServices services

    font.family: PvaLanguage.fontFamily
    Binding {
        target: root.ToolTip.toolTip
        property: "font.family"
        value: PvaLanguage.fontFamily
    }
    Binding {
        target: root.ToolTip.toolTip
        property: "palette"
        value: root.palette
    }

    // Made with its owner, not deferred: names inside it are read from outside it.
    contentItem: panel
    readonly property RudoHomeScreen panel: RudoHomeScreen {
        id: chatHomeScreen

        page: root.services.app ? root.services.app.home : null
        // The composer and the drawer are made by Loaders of the home screen, which cannot make a bound
        // component on Qt 6.4 ("outside its creation context"), so they read this file's names unbound.
        // qmllint disable unqualified
        composer: Component {
            RudoComposerV2 {
                settings: root.services.settings
                registry: root.services.models
                pages: root.services.pages
                placeholder: root.services.app ? root.services.app.placeholder : ""
                onSend: (text, deepThink, smartSearch) => {
                    if (root.services.app)
                        root.services.app.home.controller.send(text, deepThink, smartSearch)
                }
            }
        }
        drawerContent: Component {
            RudoSidebarDrawer {
                page: root.services.app ? root.services.app.home : null
                settings: root.services.settings
                pages: root.services.pages
                onCloseRequested: chatHomeScreen.closeDrawer()
            }
        }
        // qmllint enable unqualified
    }
}
