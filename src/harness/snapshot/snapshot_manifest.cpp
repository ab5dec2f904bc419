/*
 * Defines which paths belong to a snapshot, reads a manifest back within limits, and turns its
 * entries into restore items. The object readManifest returns is what restoreItems takes, and that
 * checks each path with isCapturedPath against the same tables a capture walks. Content that
 * breaks a limit comes back as refusal text, while system failures are thrown.
 */
#include "harness/snapshot/snapshot_manifest.h"

#include <fcntl.h>
#include <unistd.h>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "harness/core/confined_folder.h"
#include "harness/core/json_list_cap.h"

namespace pavlune::snapshot {

// isCapturedPath compares whole names, so dropping one here also makes a restore refuse that file
// from snapshots already taken.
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
    // An empty piece shows a leading, trailing or doubled slash: "cards//a" splits into "cards",
    // "" and "a" and is turned down. A bare "cards" is a single piece, a folder rather than a file
    // below it.
    const QStringList pieces = path.split('/');
    const bool plainPieces = std::none_of(pieces.begin(), pieces.end(), [](const QString& piece) {
        return piece.isEmpty() || piece == "." || piece == "..";
    });
    if (!plainPieces || pieces.size() == 1)
        return false;
    return isOneOf(pieces.first(), kDataFolders) || (includeWorkspace && pieces.first() == kWorkspace);
}

// With the default 8000 files this is 8000 * (4096 + 256) + 65536 = 34881536 bytes. The cast comes
// first so the product is computed in 64 bits.
qint64 manifestByteLimit(const Limits& limits) {
    // An entry's keys, size, digest and indentation take under 200 bytes beside its path.
    return qint64(limits.maxFiles) * (kPathLimit + 256) + 64 * 1024;
}

ManifestFile readManifest(const ConfinedFolder& root, const QString& path, const Limits& limits) {
    ManifestFile read;
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    const FileHandle file = root.open(path, O_RDONLY | O_NONBLOCK);
    if (::fstat(file.get(), &read.status) != 0)
        throw std::system_error(errno, std::generic_category(), path.toStdString());
    if (!S_ISREG(read.status.st_mode))
        throw std::system_error(EISDIR, std::generic_category(), path.toStdString());
    const qint64 byteLimit = manifestByteLimit(limits);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (read.status.st_size > byteLimit) {
        read.refusal = QStringLiteral("快照清单过大（%1 字节，上限 %2 字节），已拒绝读取")
                           .arg(read.status.st_size)
                           .arg(byteLimit);
        return read;
    }
    QByteArray bytes(qsizetype(read.status.st_size), Qt::Uninitialized);
    qint64 got = 0;
    // One read may return less than asked. Bytes added to the file after fstat are not read, and a
    // file that shrank ends the loop early.
    while (got < bytes.size()) {
        const ssize_t step = ::read(file.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            throw std::system_error(errno, std::generic_category(), path.toStdString());
        if (step == 0)
            break;
        got += step;
    }
    // Cuts off the uninitialised tail when the file turned out shorter than its status said.
    bytes.truncate(qsizetype(got));
    ListCappedJson parsed = parseJsonWithListCap(std::string_view(bytes.constData(), size_t(bytes.size())), "files",
                                                 size_t(limits.maxFiles));
    if (parsed.overLimit) {
        read.refusal = QStringLiteral("快照清单的文件条目超过 %1 个，已拒绝读取").arg(limits.maxFiles);
        return read;
    }
    // Leaves both manifest and refusal empty, which tells the caller the file holds no object.
    if (!parsed.value.is_object())
        return read;
    qint64 total = 0;
    const auto files = parsed.value.find("files");
    if (files != parsed.value.end() && files->is_array()) {
        for (const Json& entry : *files) {
            const Json size = entry.is_object() ? valueAt(entry, "size", 0) : Json(0);
            const double bytes = size.is_number() ? size.get<double>() : 0;
            // The size is untrusted input. Negative ones are skipped so they cannot lower the
            // total, and the clamp keeps the conversion to qint64 in range: 1e30 counts as
            // 314572801 under the default limit, enough to be refused.
            if (bytes > 0)
                total += qint64(std::min(bytes, double(limits.maxBytes) + 1));
            if (total > limits.maxBytes) {
                read.refusal =
                    QStringLiteral("快照清单的文件总量超过 %1 字节，已拒绝读取").arg(limits.maxBytes);
                return read;
            }
        }
    }
    read.manifest = std::move(parsed.value);
    return read;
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
        // Added before any check, so a refused element still keeps its place in the list.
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
        // Stricter than the piece check in isCapturedPath: "cards/a..b" is refused here too.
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
