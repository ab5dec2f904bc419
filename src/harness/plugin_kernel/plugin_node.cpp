/*
 * Turns a plug-in node into the JSON object that describes it, joining what the plug-in says about
 * itself with what the node recorded about its mounting.
 */
#include "harness/plugin_kernel/plugin_node.h"

namespace pavlune {

// The plug-in pointer must be set, as it is dereferenced unchecked. A node without a parent
// reports null, not an empty text.
Json PluginNode::toJson() const {
    return Json{{"id", u8(plugin->id())},
                {"name", u8(plugin->name())},
                {"version", u8(plugin->version())},
                {"description", u8(plugin->description())},
                {"parent", parent ? Json(u8(*parent)) : Json(nullptr)},
                {"children", toJsonArray(children)},
                {"source", u8(source)},
                {"config_layer", u8(configLayer)},
                {"state", state == PluginNodeState::mounted ? "mounted" : "failed"},
                {"error", u8(error)},
                {"effects", effectCount()},
                {"provides_seams", toJsonArray(plugin->providesSeams())},
                {"requires", toJsonArray(plugin->requiredServices())},
                {"mounted_at", u8(mountedAt)}};
}

}  // namespace pavlune
