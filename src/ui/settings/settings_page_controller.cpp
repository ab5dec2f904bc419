/*
 * Shows and changes the stored preferences and runs the update check, cache cleaning and sponsor
 * link of the settings page. The getters read the store directly and its changed signal is passed
 * on, so no second copy can go stale. Setters drop values that are unchanged, and for language and
 * theme also those not on the offered lists. The two slow jobs are coroutines that report by toast
 * and stop quietly if the page has gone before their result arrives.
 */
#include "ui/settings/settings_page_controller.h"

#include <QSettings>

#include "design/pva_language.h"
#include "services/persona_store.h"
#include "services/update_service.h"
#include "ui/page_host/off_loop.h"

namespace pavlune {

namespace {

// Reads the locale on each call, so no translated text is cached here.
QString translated(const char* key, const QString& zh) {
    return PvaLanguage::lookup(PvaLanguage::instance().locale(), QString::fromLatin1(key), zh);
}

QCoro::Task<UpdateInfo> checkWithUpdateService() {
    // The service lives in this coroutine's frame until the check ends; returning checkLatest()'s
    // task directly would destroy it while the check may still be running.
    const UpdateService service;
    co_return co_await service.checkLatest();
}

}  // namespace

// Wires the real services; `offerUpdate` comes from the caller, which decides how an update is
// presented.
SettingsServices SettingsServices::system(std::function<void(UpdateInfo)> offerUpdate) {
    SettingsServices services;
    services.checkLatest = &checkWithUpdateService;
    services.offerUpdate = std::move(offerUpdate);
    services.cleanCache = [] { return CacheCleaner::clean(); };
    services.installedVersion = [] { return UpdateService::installedVersion(); };
    // Read once here, so a later change of the stored link is not seen by services already made.
    services.sponsorLink = QSettings().value(QStringLiteral("pva.sponsorLink")).toString().trimmed();
    services.openUrl = &SystemOpener::openUrl;
    return services;
}

SettingsPageController::SettingsPageController(PersonaStore& settings, SettingsServices services,
                                               PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _settings(settings), _services(std::move(services)) {
    connect(&_settings, &PersonaStore::changed, this, &SettingsPageController::settingsChanged);
    if (_services.installedVersion) {
        const QString installed = _services.installedVersion();
        // An empty version leaves the default of `_version` in place.
        if (!installed.isEmpty())
            _version = installed;
    }
}

bool SettingsPageController::notifications() const { return _settings.permissionNotifications(); }

QString SettingsPageController::language() const { return _settings.language(); }

// An empty voice name means that none was chosen, and the default's label is shown.
QString SettingsPageController::voiceSubtitle() const {
    return _settings.voiceName().isEmpty() ? kDefaultVoice : _settings.voiceName();
}

QString SettingsPageController::themeMode() const { return _settings.themeMode(); }

// These texts are also the stored values: pickLanguage() compares them with the store and saves
// them as they are. Rewording one would leave settings saved under the old text without a match.
QStringList SettingsPageController::languages() const {
    return {QStringLiteral("简体中文"), QStringLiteral("繁體中文"), QStringLiteral("English")};
}

// Stored as they stand too, by setThemeMode().
QStringList SettingsPageController::themeModes() const {
    return {QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")};
}

QString SettingsPageController::cleanedText(const CacheCleanResult& result) {
    // With 3 files the second text starts "已清理 3 个临时文件" and ends with the freed size.
    if (result.files == 0)
        return QStringLiteral("没有可清理的缓存");
    return QStringLiteral("已清理 %1 个临时文件，释放 %2").arg(result.files).arg(result.freedText());
}

void SettingsPageController::setNotifications(bool enabled) {
    // Writing only real changes keeps a switch that echoes its bound value from setting the store
    // again.
    if (enabled != notifications())
        _settings.setPermissionNotifications(enabled);
}

void SettingsPageController::pickLanguage(const QString& language) {
    // A name outside the list is ignored without a message, so the store gets no language that the
    // page cannot show as chosen.
    if (language.isEmpty() || language == _settings.language() || !languages().contains(language))
        return;
    _settings.setLanguage(language);
}

void SettingsPageController::setThemeMode(const QString& mode) {
    if (mode == _settings.themeMode() || !themeModes().contains(mode))
        return;
    _settings.setThemeMode(mode);
}

void SettingsPageController::checkUpdate() { _checkUpdate(); }

QCoro::Task<> SettingsPageController::_checkUpdate() {
    if (!_services.checkLatest)
        co_return;
    emit toast(translated("settings.checkUpdate", QStringLiteral("检查更新")) + QStringLiteral("…"), false);
    const Lifeline::Watch alive = watch();
    const auto check = _services.checkLatest;
    const UpdateInfo info = co_await check();
    if (!alive.alive())
        co_return;
    // The error is looked at first, so a failed check is never reported as an offer or as being up
    // to date.
    if (info.error) {
        emit toast(QStringLiteral("检查更新失败：") + *info.error, true);
    } else if (info.available) {
        // An available update shows no toast of its own; presenting it is left to the callback.
        if (_services.offerUpdate)
            _services.offerUpdate(info);
    } else {
        emit toast(translated("settings.latest", QStringLiteral("已是最新版本")) + QStringLiteral(" v") + info.current, false);
    }
}

void SettingsPageController::clearCache() { _clearCache(); }

QCoro::Task<> SettingsPageController::_clearCache() {
    // A second press during a cleaning does nothing, not even a toast.
    if (!_services.cleanCache || _cleaning)
        co_return;
    emit toast(QStringLiteral("正在清理…"), false);
    const Lifeline::Watch alive = watch();
    // Set before the wait, since the event loop can deliver another press while the files are
    // being deleted.
    _cleaning = true;
    emit busyChanged();
    // Deleting many files blocks: it runs on the thread pool, sharing nothing with the loop.
    const auto clean = _services.cleanCache;
    const CacheCleanResult result = co_await offLoop(clean);
    // Leaving the page does not cancel the deletion through this check; only the flag and the
    // closing toast are skipped.
    if (!alive.alive())
        co_return;
    _cleaning = false;
    emit busyChanged();
    emit toast(cleanedText(result), false);
}

void SettingsPageController::openSponsorLink() {
    if (_services.sponsorLink.isEmpty())
        return;
    // Strict mode makes a malformed link, such as one with a space in it, invalid instead of
    // repairing it.
    const QUrl link(_services.sponsorLink, QUrl::StrictMode);
    // The opener is called only if it is set and the link is valid; each failure leads to the same
    // toast.
    const bool opened = _services.openUrl && link.isValid() && _services.openUrl(link);
    if (!opened && shown())
        emit toast(QStringLiteral("本机未能直接拉起微信识别，请截图后用微信扫一扫"), true);
}

}  // namespace pavlune
