#pragma once

// The setups of the fourteen built-in plug-ins, each bound to the shared host; shared by
// `BuiltinPlugins::build` and the provider files.

#include <memory>

#include "harness/builtin_plugins/capability_plugin.h"
#include "harness/builtin_plugins/kernel_host.h"

namespace pavlune {

class MemoryStore;

namespace builtin {

using HostRef = std::shared_ptr<const KernelHost>;

// {"ok": false, "error": "未知方法：" + method}.
Json unknownMethod(const QString& method);

// Storage, tools, session, trajectory, scheduler and skills.
CapabilityPlugin::Setup storageSetup(HostRef host, std::shared_ptr<MemoryStore> memory);
CapabilityPlugin::Setup toolsSetup(HostRef host);
CapabilityPlugin::Setup sessionSetup();
CapabilityPlugin::Setup trajectorySetup(HostRef host);
CapabilityPlugin::Setup schedulerSetup(HostRef host);
CapabilityPlugin::Setup skillsSetup(HostRef host);

// Sandbox, model, agent loop, system prompt, MCP, messaging, hooks and pages.
CapabilityPlugin::Setup sandboxSetup(HostRef host);
CapabilityPlugin::Setup modelSetup(HostRef host);
CapabilityPlugin::Setup agentLoopSetup();
CapabilityPlugin::Setup systemPromptSetup();
CapabilityPlugin::Setup mcpSetup(HostRef host);
CapabilityPlugin::Setup imSetup(HostRef host);
CapabilityPlugin::Setup hooksSetup();
CapabilityPlugin::Setup pagesSetup(HostRef host);

}  // namespace builtin
}  // namespace pavlune
