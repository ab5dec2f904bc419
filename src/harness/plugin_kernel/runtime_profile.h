#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"

namespace pavlune {

// Which plug-ins an assembly admits (through the kernel's `modePlugins`), in declaration order.
enum class RunMode { standard, ptc, minimal, creator };

const QList<RunMode>& allRunModes();
QString runModeName(RunMode mode);
// The one-line description listed by the control topic.
QString runModeDescription(RunMode mode);
// "ptc", "minimal" and "creator" (exactly, case-sensitive); every other text gives standard.
RunMode runModeFromText(const QString& text);

// A named list of plug-ins, mounted in list order, with its layer of configuration values.
struct Bundle {
    QString id;
    QString name;
    QStringList plugins;
    Json patch = Json::object();

    // {id, name, plugins, patch}.
    Json toJson() const;
    // Lenient: missing texts read as "", a "plugins" that is not an array as empty (elements as text),
    // a "patch" that is not an object as {}.
    static Bundle fromJson(const Json& map);
};

// The kernel's active assembly: bundles, a profile layer of configuration values and a run mode.
struct RuntimeProfile {
    QString id;
    QString name;
    RunMode mode = RunMode::standard;
    QList<Bundle> bundles;
    Json patch = Json::object();

    // {id, name, mode, bundles, patch}.
    Json toJson() const;
};

// One composed configuration value and the layer that supplies it.
struct ConfigEntry {
    QString key;
    Json value;
    QString layer;

    // {key, value, layer}.
    Json toJson() const;
};

}  // namespace pavlune
