#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "harness/core/async.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class PersonaStore;

// The persona page "人格设置": the active persona's avatar and name, every persona (tap to switch,
// long press to delete), new personas, the sub-pages, and the deletion of the active persona or,
// for the last one, the reset of the companion with every scheduled task and diary day.
// Follows the settings record: every change of the store is a change of the page.
class PersonaPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a page's controller comes from the page registry")
    Q_PROPERTY(QString activeName READ activeName NOTIFY changed)
    // The picture of the active persona ("" for the default logo); a new copy under the same name
    // gets a new address, so it is never served from the image cache.
    Q_PROPERTY(QString activeAvatar READ activeAvatar NOTIFY changed)
    Q_PROPERTY(bool customAvatar READ customAvatar NOTIFY changed)
    // Rows: {"id", "name", "avatar", "active", "subtitle"}.
    Q_PROPERTY(QVariantList personas READ personas NOTIFY changed)
    Q_PROPERTY(bool lastPersona READ lastPersona NOTIFY changed)
    Q_PROPERTY(QString footLabel READ footLabel NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    PersonaPageController(PersonaStore& store, PageRequest request, QString avatarFolder,
                          QObject* parent = nullptr);

    QString activeName() const;
    QString activeAvatar() const;
    bool customAvatar() const;
    QVariantList personas() const;
    bool lastPersona() const;
    QString footLabel() const;
    bool busy() const { return _busy; }
    const QString& avatarFolder() const { return _avatarFolder; }

    // The question before a long press or the foot button acts: {"kind" ("reset" or "delete"), "id",
    // "title", "text", "confirm"}. A long press on the last persona, like the foot button then,
    // asks for the reset.
    Q_INVOKABLE QVariantMap longPressQuestion(const QString& id) const;
    Q_INVOKABLE QVariantMap footQuestion() const;

    Q_INVOKABLE void activate(const QString& id);
    // The answer of the "新建人格" prompt; null or undefined when it was cancelled.
    Q_INVOKABLE void create(const QVariant& name);
    // The answer of the rename prompt; null, undefined or blank changes nothing.
    Q_INVOKABLE void rename(const QVariant& name);
    // After the confirmation.
    Q_INVOKABLE void remove(const QString& id);
    // After the confirmation: the persona's texts, then every rule and every diary day.
    Q_INVOKABLE void reset();
    // A picked picture; an empty address is a cancelled picker.
    Q_INVOKABLE void pickAvatar(const QUrl& file);
    Q_INVOKABLE void restoreDefaultAvatar();

    // The controllers of the three sub-pages, each owned by `owner` (the sub-page's view).
    Q_INVOKABLE QObject* openIdentity(QObject* owner);
    Q_INVOKABLE QObject* openDiary(QObject* owner);
    Q_INVOKABLE QObject* openSchedule(QObject* owner);
    // A sub-page's controller whose view has gone: its replies are dropped and it is deleted.
    Q_INVOKABLE void dispose(QObject* controller);

    QCoro::Task<> resetNow();
    QCoro::Task<> setAvatarNow(QString path);

signals:
    void changed();
    void busyChanged();
    void toast(const QString& text, bool error);

private:
    QString _avatarAddress(const QVariant& path) const;
    void _setBusy(bool busy);

    PersonaStore& _store;
    // The wipe of a reset runs to its end when the page closes meanwhile: the user asked for it.
    PageRequest _request;
    QString _avatarFolder;
    // Counts the pictures this page copied: two copies within one clock tick still differ.
    int _avatarRevision = 0;
    bool _busy = false;
};

}  // namespace pavlune
