#pragma once

#include <memory>

#include "harness/creator_runtime/creator_manifest.h"
#include "harness/plugin_kernel/plugin.h"

namespace pavlune {

class CreatorRuntime;

// One active manifest in the kernel: its service and one agent tool per action, each running the
// action through the runtime that activated it.
class CreatorPlugin : public Plugin {
public:
    CreatorPlugin(CreatorManifest manifest, std::shared_ptr<CreatorRuntime> runtime);

    QString id() const override;
    QString name() const override { return _manifest.name; }
    QString version() const override { return _manifest.version; }
    QString description() const override { return _manifest.description; }
    // Manifest dependencies are checked by the runtime, not by the kernel.
    QStringList requiredServices() const override { return {}; }
    QStringList providesSeams() const override { return {}; }
    QCoro::Task<> apply(PluginContext context) override;

private:
    CreatorManifest _manifest;
    std::shared_ptr<CreatorRuntime> _runtime;
};

}  // namespace pavlune
