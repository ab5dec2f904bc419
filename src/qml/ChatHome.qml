import QtQuick
import Pavlune

// The chat home with its composer and drawer over the window's start-up root. The window loads it
// by address once its first frame is on screen, so none of its types are read before that frame.
RudoHomeScreen {
    id: chatHomeScreen

    required property PavluneServices services

    page: services.app ? services.app.home : null
    composer: Component {
        RudoComposerV2 {
            settings: chatHomeScreen.services.settings
            registry: chatHomeScreen.services.models
            placeholder: chatHomeScreen.services.app ? chatHomeScreen.services.app.placeholder : ""
            onSend: (text, deepThink, smartSearch) => {
                if (chatHomeScreen.services.app)
                    chatHomeScreen.services.app.home.controller.send(text, deepThink, smartSearch)
            }
        }
    }
    drawerContent: Component {
        RudoSidebarDrawer {
            page: chatHomeScreen.services.app ? chatHomeScreen.services.app.home : null
            settings: chatHomeScreen.services.settings
            screenHeight: chatHomeScreen.height  // the home fills the window
            onCloseRequested: chatHomeScreen.closeDrawer()
        }
    }
}
