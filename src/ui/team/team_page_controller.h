#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "ui/page_host/page_controller.h"

namespace pavlune {

// The team spaces page "团队协作": the local spaces with their member counts, the creation of a
// space owned by "我", and the detail page of one space.
class TeamPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString groupTitle READ groupTitle NOTIFY changed)
    // Rows: {"name", "subtitle"}.
    Q_PROPERTY(QVariantList spaces READ spaces NOTIFY changed)
public:
    explicit TeamPageController(PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    QString groupTitle() const;
    QVariantList spaces() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void create(const QString& name, const QString& description);
    // The detail page of space `row`, owned by `owner`; its member changes reload this list.
    Q_INVOKABLE QObject* openSpace(int row, QObject* owner);

    QCoro::Task<> loadNow();
    QCoro::Task<> createNow(QString name, QString description);

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    Json _spaces = Json::array();
    bool _loading = true;
    NewestReply _loads;
};

// One team space: the acting member, the members and their roles, the shared files and the audit
// log. Every request names the space and the acting member; the backend grants it by role.
class TeamSpaceController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the team page controller")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString actor READ actor NOTIFY changed)
    // "当前：owner", "当前：none" when the acting member is not a member.
    Q_PROPERTY(QString actorRole READ actorRole NOTIFY changed)
    // "name · role" of every member, and the acting member's place among them (-1: none).
    Q_PROPERTY(QStringList actorChoices READ actorChoices NOTIFY changed)
    Q_PROPERTY(int actorIndex READ actorIndex NOTIFY changed)
    // Rows: {"name", "roleIndex", "canRemove"}.
    Q_PROPERTY(QVariantList members READ members NOTIFY changed)
    // Rows: {"path", "size"}.
    Q_PROPERTY(QVariantList files READ files NOTIFY changed)
    Q_PROPERTY(QString auditTitle READ auditTitle NOTIFY changed)
    // Rows: {"ok", "text", "time"}.
    Q_PROPERTY(QVariantList audit READ audit NOTIFY changed)
    Q_PROPERTY(QStringList roles READ roles CONSTANT)
    // The add-member dialog's role choices, "viewer · 只读" first.
    Q_PROPERTY(QStringList roleChoices READ roleChoices CONSTANT)
public:
    TeamSpaceController(Json space, PageRequest request, QObject* parent = nullptr);

    QString title() const { return textAt(_space, "name"); }
    const QString& actor() const { return _actor; }
    QString actorRole() const;
    QStringList actorChoices() const;
    int actorIndex() const;
    QVariantList members() const;
    QVariantList files() const;
    QString auditTitle() const;
    QVariantList audit() const;
    QStringList roles() const;
    QStringList roleChoices() const;

    Q_INVOKABLE void load();
    Q_INVOKABLE void chooseActor(int index);
    Q_INVOKABLE void addMember(const QString& name, const QString& roleChoice);
    Q_INVOKABLE void removeMember(int row);
    Q_INVOKABLE void setRole(int row, const QString& role);
    Q_INVOKABLE void writeFile(const QString& path, const QString& text);
    Q_INVOKABLE void openFile(int row);
    // {"title", "body"} of the confirmation before file `row` goes.
    Q_INVOKABLE QVariantMap deleteFileDialog(int row) const;
    Q_INVOKABLE void deleteFile(int row);

    QCoro::Task<> loadNow();
    QCoro::Task<> addMemberNow(QString name, QString role);
    QCoro::Task<> removeMemberNow(QString name);
    QCoro::Task<> setRoleNow(QString name, QString role);
    QCoro::Task<> writeFileNow(QString path, QString text);
    QCoro::Task<> openFileNow(QString path);
    QCoro::Task<> deleteFileNow(QString path);

signals:
    void changed();
    void toast(const QString& text, bool error);
    void fileOpened(const QString& path, const QString& text);
    // A member came or went: the list of spaces shows member counts.
    void membersChanged();

private:
    Json _payload(const char* action, Json fields = Json::object()) const;
    QCoro::Task<std::optional<PageReply>> _change(Json payload, QString fallback);
    QString _nameAt(int row) const;

    Json _space;
    QString _actor = QStringLiteral("我");
    Json _members = Json::array();
    Json _files = Json::array();
    Json _audit = Json::array();
    NewestReply _loads;
};

}  // namespace pavlune
