/*
 * Describes a seam and its providers as plain data, leaving out the handlers, which are functions
 * and have no JSON form.
 */
#include "harness/plugin_kernel/capability_seam.h"

namespace pavlune {

Json CapabilitySeam::toJson() const {
    // Started as an array so that a seam without providers gives [] and not null.
    Json list = Json::array();
    for (const auto& [id, provider] : providers.entries()) {
        list.push_back(Json{{"id", u8(provider.id)},
                            {"description", u8(provider.description)},
                            {"owner", u8(provider.owner)}});
    }
    return Json{{"name", u8(name)},
                {"definition", u8(definition)},
                {"active_provider", u8(active)},
                {"providers", std::move(list)},
                {"consumers", toJsonArray(consumers)}};
}

}  // namespace pavlune
