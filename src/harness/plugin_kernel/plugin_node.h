#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "harness/core/json.h"
#include "harness/plugin_kernel/plugin.h"
#include "harness/plugin_kernel/plugin_context.h"

namespace pavlune {

enum class PluginNodeState { mounted, failed };

// One mounted plug-in.
struct PluginNode {
    std::shared_ptr<Plugin> plugin;
    std::optional<QString> parent;
    // "runtime", "bundle:" + a bundle id, or "creator".
    QString source = QStringLiteral("runtime");
    QString configLayer = QStringLiteral("runtime");
    // Nodes to unmount first.
    QStringList children;
    // Shared with the plug-in's context: a step recorded after `apply` while mounted belongs here too.
    std::shared_ptr<UndoLog> effects = std::make_shared<UndoLog>();
    PluginNodeState state = PluginNodeState::mounted;
    QString error;
    QString mountedAt;

    qsizetype effectCount() const { return qsizetype(effects->steps.size()); }

    // {id, name, version, description, parent, children, source, config_layer, state, error,
    //  effects, provides_seams, requires, mounted_at}.
    Json toJson() const;
};

}  // namespace pavlune
