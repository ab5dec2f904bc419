/*
 * Converts run modes, bundles, profiles and configuration entries to JSON, and reads bundles and
 * modes back from text. The mode functions share one list and one naming function, so writing a
 * mode's name and reading it again gives the same mode.
 */
#include "harness/plugin_kernel/runtime_profile.h"

#include "harness/core/json_args.h"

namespace pavlune {

// Built once and returned by reference. A new mode must be added here too, or runModeFromText
// reads its name as standard.
const QList<RunMode>& allRunModes() {
    static const QList<RunMode> modes{RunMode::standard, RunMode::ptc, RunMode::minimal, RunMode::creator};
    return modes;
}

QString runModeName(RunMode mode) {
    // Standard leaves the switch for the final return, which also catches a value outside the
    // enumeration.
    switch (mode) {
        case RunMode::ptc:
            return QStringLiteral("ptc");
        case RunMode::minimal:
            return QStringLiteral("minimal");
        case RunMode::creator:
            return QStringLiteral("creator");
        case RunMode::standard:
            break;
    }
    return QStringLiteral("standard");
}

QString runModeDescription(RunMode mode) {
    switch (mode) {
        case RunMode::ptc:
            return QStringLiteral("程序化工具调用：一段代码组合多轮调用");
        case RunMode::minimal:
            return QStringLiteral("只留 shell + 文件编辑，最小能力环境");
        case RunMode::creator:
            return QStringLiteral("内存试验插件、组合新模式");
        case RunMode::standard:
            break;
    }
    return QStringLiteral("完整工具组合，日常默认");
}

RunMode runModeFromText(const QString& text) {
    // Compares against runModeName instead of repeating the texts, so the two directions cannot
    // drift apart.
    for (const RunMode mode : allRunModes()) {
        if (runModeName(mode) == text)
            return mode;
    }
    return RunMode::standard;
}

Json Bundle::toJson() const {
    return Json{{"id", u8(id)}, {"name", u8(name)}, {"plugins", toJsonArray(plugins)}, {"patch", patch}};
}

Bundle Bundle::fromJson(const Json& map) {
    Bundle bundle;
    bundle.id = textAt(map, "id");
    bundle.name = textAt(map, "name");
    bundle.plugins = textsAt(map, "plugins");
    const Json patch = valueAt(map, "patch");
    // Otherwise the bundle keeps its default {}, so "patch" is an object after reading.
    if (patch.is_object())
        bundle.patch = patch;
    return bundle;
}

Json RuntimeProfile::toJson() const {
    Json list = Json::array();
    for (const Bundle& bundle : bundles)
        list.push_back(bundle.toJson());
    return Json{{"id", u8(id)},
                {"name", u8(name)},
                {"mode", u8(runModeName(mode))},
                {"bundles", std::move(list)},
                {"patch", patch}};
}

Json ConfigEntry::toJson() const {
    return Json{{"key", u8(key)}, {"value", value}, {"layer", u8(layer)}};
}

}  // namespace pavlune
