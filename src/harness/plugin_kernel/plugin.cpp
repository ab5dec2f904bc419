/*
 * Supplies the default teardown, which finishes at once and changes nothing.
 */
#include "harness/plugin_kernel/plugin.h"

#include "harness/plugin_kernel/plugin_context.h"

namespace pavlune {

QCoro::Task<> Plugin::teardown(PluginContext) {
    co_return;
}

}  // namespace pavlune
