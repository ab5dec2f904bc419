#pragma once

#include <QString>
#include <filesystem>

namespace pavlune {

// The real path of `path`, with every symbolic link resolved, when it lies inside `realRoot` (itself
// a real path); otherwise the empty text. The part of `path` that does not exist yet is appended as
// written. With `followLast` false the last piece is not resolved (a link is then the entry itself,
// as for deleting or renaming it). A dangling link on the way is refused: nobody can tell where a
// write through it would land.
QString realPathInside(const QString& realRoot, const QString& path, bool followLast = true);

// The real path of a folder that exists, or the empty text.
QString realFolder(const QString& path);

// `path` for the standard file-system library, in the platform's own encoding.
std::filesystem::path fsPath(const QString& path);

}  // namespace pavlune
