#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pavlune::workspaceRules {

// A file size for the remote browser: B below 1 KiB, then KB and MB with one decimal, GB with two.
QString sizeText(qint64 bytes);
// A modification time as local "yyyy-MM-dd HH:mm"; "时间未知" without one.
QString timeText(const std::optional<QDateTime>& time);
// The folder above a remote path: "" and "/" stay, a path without a parent gives "/".
QString parentPath(const QString& path);
// A remote folder's child.
QString joinPath(const QString& base, const QString& name);
// A path's place inside the sandbox folder `root`: "" for the folder itself, none outside it or
// when the root is unknown.
std::optional<QString> relativeTo(const QString& root, const QString& path);
// The name a workspace shows: its alias, else its last path segment, else the path itself.
QString displayName(const QString& path, const QString& alias);
// A stored test time as shown: "yyyy-MM-dd HH:mm" from 16 characters on, else as stored.
QString verifiedText(const QString& verifiedAt);

}  // namespace pavlune::workspaceRules
