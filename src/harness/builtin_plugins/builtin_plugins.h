#pragma once

#include <QList>
#include <QSet>
#include <map>
#include <memory>
#include <optional>

#include "harness/builtin_plugins/kernel_host.h"
#include "harness/plugin_kernel/plugin.h"
#include "harness/plugin_kernel/runtime_profile.h"

namespace pavlune {

// The fourteen built-in capability plug-ins and the assembly the backend boots by default.
class BuiltinPlugins {
public:
    // The plug-ins in mount order, all bound to `host` and to one new in-memory store of their own.
    // Nothing is registered until the kernel mounts them.
    static QList<std::shared_ptr<Plugin>> build(std::shared_ptr<const KernelHost> host);
    // The profile "default": the bundles "core" (twelve plug-ins) and "ext" (two), run mode standard.
    static RuntimeProfile defaultProfile();
    // Run mode → the plug-ins it allows; std::nullopt allows every plug-in.
    static std::map<RunMode, std::optional<QSet<QString>>> modePlugins();
};

}  // namespace pavlune
