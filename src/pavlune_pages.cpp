#include "pavlune_pages.h"

#include "pavlune_services.h"
#include "ui/page_host/page_registry.h"

namespace pavlune {

void registerPavlunePages(PageRegistry& pages, PavluneServices& services) {
    // Each page adds its entry here: its view in the module and its controller over the services,
    // for example
    //   pages.add("PvaPersonaPage", {QUrl("qrc:/Pavlune/ui/persona/PvaPersonaPage.qml"),
    //                                [&services] { return new PersonaController(...); }});
    Q_UNUSED(pages);
    Q_UNUSED(services);
}

}  // namespace pavlune
