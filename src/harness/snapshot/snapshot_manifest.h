#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "harness/core/json.h"

namespace pavlune::snapshot {

// The data files a snapshot takes, in copy order, when each is a plain file in the data folder
// (the kernel's event log in the kernel's folder, where the kernel writes it).
extern const std::array<const char*, 22> kDataFiles;
// The data folders a snapshot takes whole, in copy order, links inside followed.
extern const std::array<const char*, 3> kDataFolders;
// The user's workspace, taken only when asked for, links not followed.
inline constexpr const char* kWorkspace = "sandbox";

// Whether `path` (relative to the data folder) is one a capture can have taken: a data file, or a
// file below a data folder (or below the workspace when the snapshot holds it), with no empty, "."
// or ".." piece. A restore writes nothing else, whatever a manifest names.
bool isCapturedPath(const QString& path, bool includeWorkspace);

// A manifest file's bytes as the object it holds; nothing when they hold no JSON object.
std::optional<Json> parseManifest(const QByteArray& bytes);

// What a restore does with one element of a manifest's "files".
struct RestoreItem {
    QString path;
    // The recorded digest; empty when the element has none (and then no copy matches it).
    QString sha256;
    // Set when the element is refused before any file is read: the error text to report.
    QString refusal;
};

// The elements of the manifest's "files" that a restore acts on, in order. Every one is there: an
// element that is not an object, has no path, or whose path holds ".." or a backslash, or names no
// file a capture takes, comes with its refusal.
std::vector<RestoreItem> restoreItems(const Json& manifest);

}  // namespace pavlune::snapshot
