#pragma once

#include <sys/stat.h>
#include <QByteArray>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

class ConfinedFolder;

namespace snapshot {

// What one snapshot may hold at most.
struct Limits {
    int maxFiles = 8000;
    qint64 maxBytes = 314572800;
};

// The longest path a manifest records, in bytes of its JSON text: a capture passes over a file
// whose path is longer (the system opens no path of 4 KiB or more anyway).
inline constexpr qint64 kPathLimit = 4096;

// The largest manifest file a snapshot within `limits` can have: each entry with a path of
// kPathLimit bytes, and 64 KiB for the rest (a label is at most kLabelLimit characters).
qint64 manifestByteLimit(const Limits& limits);
inline constexpr int kLabelLimit = 1000;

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

// The manifest file `path` of the data folder `root`, read only when it is within what a capture
// within `limits` can write: its size is looked at before it is read, its "files" are counted as
// they are parsed (the parsing stops at the first entry past the cap), and their sizes are added.
struct ManifestFile {
    // The object the file holds; nothing when it holds none or is refused.
    std::optional<Json> manifest;
    // Why the file was refused, to tell the user; empty when it was not.
    QString refusal;
    // The file's status, taken on the descriptor it was read from.
    struct stat status {};
};
// Throws std::system_error or ConfinementError when the file cannot be opened or read; a file that
// is not a plain file is EISDIR.
ManifestFile readManifest(const ConfinedFolder& root, const QString& path, const Limits& limits);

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

}  // namespace snapshot
}  // namespace pavlune
