#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QVariantList>

#include "design/pva_strings.h"
#include "services/persona_store.h"
#include "ui/chat/home_controller.h"

namespace pavlune {

// The conversations of one list whose title or last message holds the search text, in any case.
class ConversationFilter : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the drawer controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit ConversationFilter(QObject* parent = nullptr);
    // The search text, lower-cased; "" keeps every row.
    void setQuery(const QString& query);
    int count() const { return rowCount(); }

signals:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString _query;
};

// The state of the sidebar drawer: the search over both conversation lists, the rows' relative
// times and menus, the navigation groups and the foot row's account label. The conversation
// operations go to the chat home's controller.
class DrawerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pavlune::HomeController* home READ home WRITE setHome NOTIFY displayNameChanged)
    Q_PROPERTY(pavlune::PersonaStore* settings READ settings WRITE setSettings NOTIFY displayNameChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool searchOpen READ searchOpen NOTIFY queryChanged)
    Q_PROPERTY(QAbstractItemModel* starred READ starred CONSTANT)
    Q_PROPERTY(QAbstractItemModel* conversations READ conversations CONSTANT)
    // "" while rows show, "empty" without any conversation, "noMatch" when the search finds none.
    Q_PROPERTY(QString emptyState READ emptyState NOTIFY listsChanged)
    Q_PROPERTY(QVariantList navGroups READ navGroups CONSTANT)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
public:
    explicit DrawerController(QObject* parent = nullptr);
    DrawerController(HomeController& home, PersonaStore* settings, QObject* parent = nullptr);

    HomeController* home() const { return _home; }
    void setHome(HomeController* home);
    PersonaStore* settings() const { return _settings; }
    void setSettings(PersonaStore* settings);

    const QString& query() const { return _query; }
    // Keeps the text trimmed.
    void setQuery(const QString& text);
    bool searchOpen() const { return _searchOpen; }
    QAbstractItemModel* starred() { return &_starred; }
    QAbstractItemModel* conversations() { return &_all; }
    QString emptyState() const;
    QVariantList navGroups() const { return _navGroups; }
    QString displayName() const;

    // Opens the search, or closes it and clears the text.
    Q_INVOKABLE void toggleSearch();
    // Clears the text; the search stays open.
    Q_INVOKABLE void clearSearch();

    // A row's time as the drawer shows it in `locale`, relative to now.
    Q_INVOKABLE QString timeText(const QDateTime& updatedAt) const;
    static QString formatTimestamp(const QDateTime& updatedAt, const QDateTime& now, const PvaLocale& locale);

    // The row menu of an item: [{word, labelKey, icon, danger}], "star" or its undoing first.
    Q_INVOKABLE static QVariantList menuEntries(bool starred);
    // How tall the navigation is when it and the conversations share `room`: each gets what it
    // needs when both fit; otherwise neither gets less than half the room unless it needs less,
    // and the other takes the rest (both lists scroll within what they get).
    Q_INVOKABLE static qreal navigationHeight(qreal room, qreal navigationNeeds, qreal conversationsNeed);

    // Acts on a menu word for a conversation; "rename" is left to the screen (`renameRequested`).
    Q_INVOKABLE void act(const QString& word, const QString& conversationId);

signals:
    void queryChanged();
    void listsChanged();
    void displayNameChanged();
    void renameRequested(const QString& conversationId, const QString& title);

private:
    QPointer<HomeController> _home;
    QPointer<PersonaStore> _settings;
    ConversationFilter _starred;
    ConversationFilter _all;
    QString _query;
    bool _searchOpen = false;
    QVariantList _navGroups;
};

}  // namespace pavlune
