/*
 * Turns remote paths, sizes and times into display text with pure functions that share no state.
 * Paths are handled as plain text split on '/', so no function here touches a disk or resolves
 * "..".
 */
#include "ui/workspace/workspace_rules.h"

#include <QStringList>

namespace pavlune::workspaceRules {

QString sizeText(qint64 n) {
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    // The unit is picked by binary thresholds: 1536 bytes falls here and gives "1.5 KB".
    if (n < 1048576)
        return QString::number(n / 1024.0, 'f', 1) + QStringLiteral(" KB");
    if (n < 1073741824)
        return QString::number(n / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(n / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

QString timeText(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid())
        return QStringLiteral("时间未知");
    const QDateTime local = time->toLocalTime();
    return QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm"));
}

QString parentPath(const QString& path) {
    if (path.isEmpty() || path == QLatin1String("/"))
        return path;
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    // Covers both no slash (-1) and a leading one only (0), so "home" and "/home" both give "/".
    if (i < 1)
        return QStringLiteral("/");
    return path.left(i);
}

QString joinPath(const QString& base, const QString& name) {
    return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

std::optional<QString> relativeTo(const QString& root, const QString& path) {
    if (root.isEmpty())
        return std::nullopt;
    if (path == root)
        return QString();
    // The added slash keeps siblings out: root "/a/box" must not match "/a/box2/x".
    if (path.startsWith(root + QLatin1Char('/')))
        return path.mid(root.size() + 1);
    return std::nullopt;
}

QString displayName(const QString& path, const QString& alias) {
    if (!alias.isEmpty())
        return alias;
    // Skipping empty parts lets "/srv/app/" still give "app".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

QString verifiedText(const QString& verifiedAt) {
    if (verifiedAt.size() < 16)
        return verifiedAt;
    return verifiedAt.left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
}

}  // namespace pavlune::workspaceRules
