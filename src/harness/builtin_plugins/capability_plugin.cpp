/*
 * Turns a `Definition` into registrations on a plug-in context, defining the seam before the setup
 * attaches providers to it.
 */
#include "harness/builtin_plugins/capability_plugin.h"

namespace pavlune {

// `_seam` is computed from the member, not from the moved-from parameter, which relies on
// `_definition` being declared before `_seam`.
CapabilityPlugin::CapabilityPlugin(Definition definition)
    : _definition(std::move(definition)), _seam(QString(_definition.id).replace('.', '/')) {}

QCoro::Task<> CapabilityPlugin::apply(PluginContext context) {
    context.seam(_seam, _definition.seamDefinition);
    context.provideService(_seam);
    // A definition may have no setup; calling an empty `std::function` would throw.
    if (_definition.setup)
        _definition.setup(context);
    for (const QString& consumer : _definition.consumers)
        context.consumeSeam(_seam, consumer);
    co_return;
}

}  // namespace pavlune
