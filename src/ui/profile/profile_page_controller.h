#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "ui/page_host/page_controller.h"
#include "ui/page_host/page_registry.h"

namespace pavlune {

class PersonaStore;

// What the profile hub reads besides the settings record; tests hand in their own.
struct ProfileServices {
    // The number of announcements not read yet; 0 on any failure.
    std::function<QCoro::Task<int>()> unreadCount;
    // The installed version.
    std::function<QString()> installedVersion;
    // Where the pages the hub opens are found; may be null (placeholders).
    PageRegistry* pages = nullptr;

    // The release repository's announcements and the installed version of this program.
    static ProfileServices system();
};

// The profile hub "个人": who the assistant is, the entries to the works, agents and messages
// pages, the appearance and voice settings. The unread dot and the version are read once, when the
// page opens; the name, avatar and colour mode follow the settings record.
class ProfilePageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(QString aiName READ aiName NOTIFY settingsChanged)
    Q_PROPERTY(QUrl avatarSource READ avatarSource NOTIFY settingsChanged)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY settingsChanged)
    Q_PROPERTY(QStringList themeModes READ themeModes CONSTANT)
    Q_PROPERTY(bool hasUnread READ hasUnread NOTIFY loaded)
    Q_PROPERTY(QString footer READ footer NOTIFY loaded)
    Q_PROPERTY(QUrl logo READ logo CONSTANT)
    Q_PROPERTY(pavlune::PageRegistry* pages READ pages CONSTANT)
public:
    static inline const QString kFallbackVersion = QStringLiteral("0.0.11");

    ProfilePageController(PersonaStore& settings, ProfileServices services, PageRequest request,
                          QObject* parent = nullptr);

    QString aiName() const;
    // The avatar file when one is set and still there, else the logo.
    QUrl avatarSource() const;
    QString themeMode() const;
    QStringList themeModes() const;
    bool hasUnread() const { return _hasUnread; }
    // "pavlune-agent · 1.2.3", or "pavlune-agent" before the version is known.
    QString footer() const;
    static QUrl logo();
    PageRegistry* pages() const { return _services.pages; }

    // Reads the unread count and the version; the page calls it once as it opens.
    Q_INVOKABLE void load();
    // The appearance dialog's answer: applied only when it names another of the three modes.
    Q_INVOKABLE void pickTheme(const QString& mode);

    QCoro::Task<> loadUnread();

signals:
    void settingsChanged();
    void loaded();

private:
    PersonaStore& _settings;
    ProfileServices _services;
    bool _hasUnread = false;
    QString _version;
};

}  // namespace pavlune
