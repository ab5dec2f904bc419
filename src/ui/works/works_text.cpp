#include "ui/works/works_text.h"

#include "services/works_registry.h"

namespace pavlune {

QString workTimeText(const QDateTime& time) {
    if (!time.isValid())
        return {};
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString workKindTag(const PvaWork& work) {
    switch (work.kind) {
    case PvaWorkKind::website:
        return QStringLiteral("网站");
    case PvaWorkKind::app:
        return QStringLiteral("App");
    case PvaWorkKind::script:
        return QStringLiteral("脚本");
    }
    return {};
}

QString workKindName(const PvaWork& work) {
    switch (work.kind) {
    case PvaWorkKind::website:
        return QStringLiteral("website");
    case PvaWorkKind::app:
        return QStringLiteral("app");
    case PvaWorkKind::script:
        return QStringLiteral("script");
    }
    return {};
}

QString pathBelow(const QString& path, const QString& folder) {
    const QString prefix = folder.endsWith('/') ? folder : folder + '/';
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

}  // namespace pavlune
