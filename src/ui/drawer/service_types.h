#pragma once

#include <QtQml/qqml.h>

#include "services/persona_store.h"

namespace pavlune {

// The settings store that the drawer's controller takes from QML, described to the QML tools so
// they check what is handed over. QML never makes one.
struct DrawerPersonaStore {
    Q_GADGET
    QML_FOREIGN(pavlune::PersonaStore)
    QML_ANONYMOUS
};

}  // namespace pavlune
