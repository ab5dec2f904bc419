/*
 * Keeps one process-wide table of topic names and hands out a read-only reference to it.
 */
#include "harness/core/control_domains.h"

namespace pavlune {

const QStringList& controlDomains() {
    // Built on the first call, and C++ makes that initialisation safe when several threads arrive
    // at once. Later calls skip it and reach the same list. Position carries meaning here:
    // "capability_negotiation" is index 0 and "echo" is index 30, so a name inserted in the middle
    // shifts the index of each one after it.
    static const QStringList domains = {"capability_negotiation",
                                        "rpc",
                                        "chat",
                                        "agent_command",
                                        "code_task",
                                        "model_route",
                                        "model_store",
                                        "distill",
                                        "device_file",
                                        "memory_event",
                                        "proactive_task",
                                        "security_approval",
                                        "plugin_lifecycle",
                                        "plugin_community",
                                        "plugin_kernel",
                                        "super_agent",
                                        "im_event",
                                        "knowledge_base",
                                        "workflow",
                                        "snapshot",
                                        "model_group",
                                        "app_market",
                                        "team_space",
                                        "responsibility_trace",
                                        "update_status",
                                        "dependency_event",
                                        "perception_event",
                                        "reload",
                                        "status",
                                        "ping",
                                        "echo"};
    // The list has static storage, so the reference stays valid after the call returns; a plain
    // local here would leave callers with a dangling one.
    return domains;
}

}  // namespace pavlune
