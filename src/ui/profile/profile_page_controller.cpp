/*
 * Supplies the profile page with the assistant's name, avatar and theme from the settings store,
 * and with the version and unread mark from replaceable service functions. Store values are read
 * through on each call and announced by settingsChanged; the other two are filled in by load() and
 * announced by loaded.
 */
#include "ui/profile/profile_page_controller.h"

#include <QFileInfo>
#include <memory>

#include "services/announcements.h"
#include "services/persona_store.h"
#include "services/update_service.h"

namespace pavlune {

ProfileServices ProfileServices::system() {
    ProfileServices services;
    // The lambda captures nothing, so the coroutine does not depend on the closure object staying
    // alive. `pages` is left null here.
    services.unreadCount = []() -> QCoro::Task<int> {
        // Held by the coroutine, so it outlives a page closed while the fetch runs.
        const auto announcements = std::make_shared<Announcements>();
        co_return co_await announcements->unreadCount();
    };
    services.installedVersion = [] { return UpdateService::installedVersion(); };
    return services;
}

ProfilePageController::ProfilePageController(PersonaStore& settings, ProfileServices services,
                                             PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _settings(settings), _services(std::move(services)) {
    connect(&_settings, &PersonaStore::changed, this, &ProfilePageController::settingsChanged);
}

QString ProfilePageController::aiName() const { return _settings.aiName(); }

QUrl ProfilePageController::avatarSource() const {
    const std::optional<QString>& path = _settings.avatarPath();
    // The file is checked on each read, so a path that is gone or names a directory falls back to
    // the logo.
    if (path && !path->isEmpty() && QFileInfo(*path).isFile())
        return QUrl::fromLocalFile(*path);
    return logo();
}

QString ProfilePageController::themeMode() const { return _settings.themeMode(); }

QStringList ProfilePageController::themeModes() const {
    return {QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")};
}

QString ProfilePageController::footer() const {
    return _version.isEmpty() ? QStringLiteral("pavlune-agent") : QStringLiteral("pavlune-agent · ") + _version;
}

QUrl ProfilePageController::logo() { return QUrl(QStringLiteral("qrc:/assets/logo/pavlune_deer.png")); }

void ProfilePageController::load() {
    if (_services.installedVersion) {
        const QString installed = _services.installedVersion().trimmed();
        // A blank version becomes the fallback, giving the footer "pavlune-agent · 0.0.11".
        // Without a version function, _version stays empty and the footer shows the name alone.
        _version = installed.isEmpty() ? kFallbackVersion : installed;
        // Emitted before the unread count is requested, so the version does not wait for the
        // fetch; loadUnread() emits it again.
        emit loaded();
    }
    loadUnread();
}

QCoro::Task<> ProfilePageController::loadUnread() {
    if (!_services.unreadCount)
        co_return;
    const Lifeline::Watch alive = watch();
    // A local copy keeps the function and anything it captured alive during the await, even if the
    // page and its _services are destroyed meanwhile.
    const auto count = _services.unreadCount;
    const int unread = co_await count();
    if (!alive.alive())
        co_return;
    _hasUnread = unread > 0;
    emit loaded();
}

void ProfilePageController::pickTheme(const QString& mode) {
    // The displayed label is itself the value handed to the settings, so a mode must match an
    // entry of themeModes() exactly. Picking the current mode writes nothing.
    if (mode == _settings.themeMode() || !themeModes().contains(mode))
        return;
    _settings.setThemeMode(mode);
}

}  // namespace pavlune
