#include "pavlune_pages.h"

#include <QStandardPaths>

#include "pavlune_services.h"
#include "ui/page_host/page_registry.h"
#include "ui/persona/persona_page_controller.h"

namespace pavlune {

void registerPavlunePages(PageRegistry& pages, PavluneServices& services) {
    // Each page adds its entry here: its view in the module and its controller over the services.
    pages.add("PvaPersonaPage", {QUrl("qrc:/Pavlune/Persona/PvaPersonaPage.qml"), [&services]() -> QObject* {
                                     PersonaStore* store = services.personaStore();
                                     if (!store)
                                         return nullptr;
                                     const QString avatars =
                                         QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                         QStringLiteral("/persona");
                                     return new PersonaPageController(*store, requestThrough(services.backend()),
                                                                      avatars);
                                 }});
}

}  // namespace pavlune
