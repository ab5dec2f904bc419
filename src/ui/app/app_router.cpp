/*
 * Keeps the shell's current path: a request goes through the redirect first, and listeners hear
 * only of a real change.
 */
#include "ui/app/app_router.h"

namespace pavlune {

const QList<AppRouter::Route> AppRouter::kRoutes{
    {"/splash", "splash"}, {"/auth", "auth"}, {"/onboarding", "onboarding"}, {"/", "home"}};

QString AppRouter::redirect(const QString& path) {
    if (path == QLatin1String("/auth") || path == QLatin1String("/splash"))
        return QStringLiteral("/");
    return path;
}

QString AppRouter::nameOf(const QString& path) {
    for (const Route& route : kRoutes) {
        if (route.path == path)
            return route.name;
    }
    return {};
}

void AppRouter::go(const QString& path) {
    const QString target = redirect(path);
    // At the home, go("/auth") has become "/" by now and ends here without a signal.
    if (target == _location)
        return;
    _location = target;
    emit locationChanged();
}

}  // namespace pavlune
