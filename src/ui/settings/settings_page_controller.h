#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "harness/core/release_check.h"
#include "services/cache_cleaner.h"
#include "ui/page_host/page_controller.h"
#include "ui/page_host/page_registry.h"
#include "ui/page_host/system_opener.h"

namespace pavlune {

class PersonaStore;

// What the settings page reaches outside the settings record; tests hand in their own.
struct SettingsServices {
    // Asks for the newest release; never fails (a failure is carried in the answer's error).
    std::function<QCoro::Task<UpdateInfo>()> checkLatest;
    // Opens the update dialog for an installable release.
    std::function<void(UpdateInfo)> offerUpdate;
    // Cleans the caches; blocking, so it runs off the event loop.
    std::function<CacheCleanResult()> cleanCache;
    // The installed version.
    std::function<QString()> installedVersion;
    // The sponsor sheet's payment link; empty when none is configured.
    QString sponsorLink;
    UrlOpener openUrl;
    // Where the pages and sheets the settings page opens are found; may be null (placeholders).
    PageRegistry* pages = nullptr;

    // The process's update service, cache cleaner and desktop, and the payment link of the
    // preference "pva.sponsorLink".
    static SettingsServices system(std::function<void(UpdateInfo)> offerUpdate);
};

// The settings page, the about card and the sponsor sheet: general preferences written at once
// through the settings record (which saves and notifies), the update check, the cache cleaning and
// the payment link. Every message goes to the page's toast (4 s, replacing the one on screen).
class SettingsPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool notifications READ notifications NOTIFY settingsChanged)
    Q_PROPERTY(QString language READ language NOTIFY settingsChanged)
    Q_PROPERTY(QString voiceSubtitle READ voiceSubtitle NOTIFY settingsChanged)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY settingsChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QStringList languages READ languages CONSTANT)
    Q_PROPERTY(QStringList themeModes READ themeModes CONSTANT)
    Q_PROPERTY(QString onDeviceSubtitle READ onDeviceSubtitle CONSTANT)
    Q_PROPERTY(QString sponsorLink READ sponsorLink CONSTANT)
    Q_PROPERTY(bool cleaning READ cleaning NOTIFY busyChanged)
    Q_PROPERTY(pavlune::PageRegistry* pages READ pages CONSTANT)
public:
    static inline const QString kFallbackVersion = QStringLiteral("0.0.11");
    static inline const QString kDefaultVoice = QStringLiteral("晓伊（微软 neural）");

    SettingsPageController(PersonaStore& settings, SettingsServices services, PageRequest request,
                           QObject* parent = nullptr);

    bool notifications() const;
    QString language() const;
    QString voiceSubtitle() const;
    QString themeMode() const;
    const QString& version() const { return _version; }
    QStringList languages() const;
    QStringList themeModes() const;
    QString onDeviceSubtitle() const { return QStringLiteral("GGUF · llama.cpp"); }
    const QString& sponsorLink() const { return _services.sponsorLink; }
    bool cleaning() const { return _cleaning; }
    PageRegistry* pages() const { return _services.pages; }

    // "已清理 2 个临时文件，释放 1.5 KB", or "没有可清理的缓存" when no file went.
    static QString cleanedText(const CacheCleanResult& result);

    Q_INVOKABLE void setNotifications(bool enabled);
    // The language dialog's answer: set only when it names another language.
    Q_INVOKABLE void pickLanguage(const QString& language);
    // One of the three stored values, whatever the display language.
    Q_INVOKABLE void setThemeMode(const QString& mode);
    Q_INVOKABLE void checkUpdate();
    Q_INVOKABLE void clearCache();
    // Opens the configured payment link, and only that; a failure is told in the toast.
    Q_INVOKABLE void openSponsorLink();

signals:
    void settingsChanged();
    void versionChanged();
    void busyChanged();
    void toast(const QString& text, bool error);

private:
    QCoro::Task<> _checkUpdate();
    QCoro::Task<> _clearCache();

    PersonaStore& _settings;
    SettingsServices _services;
    QString _version = kFallbackVersion;
    bool _cleaning = false;
};

}  // namespace pavlune
