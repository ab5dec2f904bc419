#include "harness/snapshot/snapshot_manifest.h"

#include <QStringList>
#include <algorithm>

namespace pavlune::snapshot {

const std::array<const char*, 22> kDataFiles = {
    "model_registry.json", "agents.json",          "super_config.json",         "super_tickets.json",
    "super_triggers.json", "super_decisions.json", "super_events.json",         "super_sources.json",
    "super_router_context.json", "knowledge_base.json", "workflows.json",       "workflow_runs.json",
    "turns.json",          "proactive_rules.json", "proactive_tasks.json",      "sandbox_policy.json",
    "plugin_catalog.json", "plugin_config.json",   "kernel/kernel_events.jsonl", "mcp_servers.json",
    "persona.json",        "settings.json"};

const std::array<const char*, 3> kDataFolders = {"knowledge_snapshots", "cards", "work"};

namespace {

template <size_t N>
bool isOneOf(const QString& name, const std::array<const char*, N>& names) {
    return std::any_of(names.begin(), names.end(), [&](const char* known) { return name == known; });
}

}  // namespace

bool isCapturedPath(const QString& path, bool includeWorkspace) {
    if (isOneOf(path, kDataFiles))
        return true;
    const QStringList pieces = path.split('/');
    const bool plainPieces = std::none_of(pieces.begin(), pieces.end(), [](const QString& piece) {
        return piece.isEmpty() || piece == "." || piece == "..";
    });
    if (!plainPieces || pieces.size() == 1)
        return false;
    return isOneOf(pieces.first(), kDataFolders) || (includeWorkspace && pieces.first() == kWorkspace);
}

std::optional<Json> parseManifest(const QByteArray& bytes) {
    Json parsed = parseJsonOrDiscarded(bytes);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::vector<RestoreItem> restoreItems(const Json& manifest) {
    std::vector<RestoreItem> items;
    if (!manifest.is_object())
        return items;
    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array())
        return items;
    const bool workspace = isTrueAt(manifest, "include_workspace");
    items.reserve(files->size());
    int position = 0;
    for (const Json& element : *files) {
        ++position;
        RestoreItem& item = items.emplace_back();
        if (!element.is_object()) {
            item.refusal = QStringLiteral("第 %1 项不是文件条目，拒绝恢复").arg(position);
            continue;
        }
        item.path = textAt(element, "path");
        if (item.path.isEmpty()) {
            item.refusal = QStringLiteral("第 %1 项没有路径，拒绝恢复").arg(position);
            continue;
        }
        if (item.path.contains("..") || item.path.contains('\\')) {
            item.refusal = item.path + QStringLiteral("：路径含“..”或反斜杠，拒绝恢复");
            continue;
        }
        const auto digest = element.find("sha256");
        if (digest != element.end() && digest->is_string())
            item.sha256 = qs(digest->get<std::string>());
        if (!isCapturedPath(item.path, workspace))
            item.refusal = item.path + QStringLiteral("：不在快照范围内，拒绝恢复");
    }
    return items;
}

}  // namespace pavlune::snapshot
