#include "pavlune_pages.h"

#include <QStandardPaths>

#include "harness/models/model_catalog.h"
#include "harness/store/data_folder.h"
#include "pavlune_services.h"
#include "ui/page_host/page_registry.h"
#include "ui/model_store/store_page_controller.h"
#include "ui/models/models_page_controller.h"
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
    pages.add("PvaStorePage", {QUrl("qrc:/Pavlune/ModelStore/PvaStorePage.qml"), [&services]() -> QObject* {
                                   const QString hubHost = ModelHubAddress::fromSettings().base.host();
                                   return new StorePageController(requestThrough(services.backend()), hubHost);
                               }});
    pages.add("PvaModelsPage", {QUrl("qrc:/Pavlune/Models/PvaModelsPage.qml"), [&services]() -> QObject* {
                                    return new ModelsPageController(requestThrough(services.backend()),
                                                                    DataFolder::root() + QStringLiteral("/models"));
                                }});
}

}  // namespace pavlune
