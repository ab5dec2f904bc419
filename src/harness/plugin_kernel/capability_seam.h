#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <functional>

#include "harness/core/json.h"
#include "harness/plugin_kernel/insertion_ordered_map.h"

namespace pavlune {

// One provider of a seam: answers (method, arguments) with a reply map.
struct SeamProviderEntry {
    using Handler = std::function<QCoro::Task<Json>(QString method, Json args)>;

    QString id;
    QString description;
    Handler handler;
    // The plug-in whose context registered the provider.
    QString owner;
};

// A named capability interface with any number of providers, of which the active one answers.
struct CapabilitySeam {
    QString name;
    // Given by the first definition; "" when a provider or consumer registration created the seam.
    QString definition;
    InsertionOrderedMap<QString, SeamProviderEntry> providers;
    QStringList consumers;
    // The active provider's id; "" when none.
    QString active;

    // {name, definition, active_provider, providers: [{id, description, owner}], consumers}.
    Json toJson() const;
};

}  // namespace pavlune
