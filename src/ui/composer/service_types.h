#pragma once

#include <QtQml/qqml.h>

#include "services/model_registry.h"
#include "services/persona_store.h"

namespace pavlune {

// The services' classes that the composer's controller takes from QML, described to the QML tools
// so they check what is handed over. Neither is made by QML.
struct ComposerPersonaStore {
    Q_GADGET
    QML_FOREIGN(pavlune::PersonaStore)
    QML_ANONYMOUS
};

struct ComposerModelRegistry {
    Q_GADGET
    QML_FOREIGN(pavlune::ModelRegistry)
    QML_ANONYMOUS
};

}  // namespace pavlune
