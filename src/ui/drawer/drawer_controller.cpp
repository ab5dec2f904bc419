/*
 * Drives the sidebar drawer: two filters over the chat home's lists, plus the row times, row menus
 * and navigation groups. A search text set on the controller is trimmed and passed to both
 * filters, whose count changes come back as listsChanged and refresh emptyState. Menu words go
 * through act() to the home controller. Home and settings can be attached later, replaced or
 * absent, so the methods that use them test for null.
 */
#include "ui/drawer/drawer_controller.h"

#include <algorithm>

#include "design/pva_language.h"
#include "services/persona_store.h"
#include "ui/chat/chat_list_models.h"
#include "ui/chat/home_controller.h"
#include "ui/drawer/workspace_nav.h"

namespace pavlune {

ConversationFilter::ConversationFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    // rowsInserted and rowsRemoved share one signature and fit in a loop; the reset and layout
    // signals differ and are connected one by one. All are the proxy's own signals, so they report
    // rows after filtering.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, signal, this, &ConversationFilter::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ConversationFilter::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &ConversationFilter::countChanged);
}

void ConversationFilter::setQuery(const QString& query) {
    // Lower-cased before the comparison, so going from "Foo" to "foo" doesn't filter again.
    const QString lower = query.toLower();
    if (lower == _query)
        return;
    // Must be stored before invalidateFilter(), because filterAcceptsRow() reads it when the rows
    // are judged again.
    _query = lower;
    invalidateFilter();
    emit countChanged();
}

// Reads the items themselves: 10,000 rows are filtered without building a row's roles.
bool ConversationFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (_query.isEmpty())
        return true;
    // With a search text, a source of another type or a row past its end is rejected; without one,
    // the return above has already accepted the row.
    const auto* source = qobject_cast<const ConversationListModel*>(sourceModel());
    if (!source || sourceRow >= source->count())
        return false;
    const ConversationItem& item = source->items()[sourceRow];
    return item.title.toLower().contains(_query) || item.preview.toLower().contains(_query);
}

DrawerController::DrawerController(QObject* parent)
    : QObject(parent), _navGroups(groupedNavItems(buildWorkspaceNavItems())) {
    for (ConversationFilter* list : {&_starred, &_all})
        connect(list, &ConversationFilter::countChanged, this, &DrawerController::listsChanged);
}

// Delegates first, so the filters are already connected when setHome() gives them their models.
DrawerController::DrawerController(HomeController& home, PersonaStore* settings, QObject* parent)
    : DrawerController(parent) {
    setHome(&home);
    setSettings(settings);
}

void DrawerController::setHome(HomeController* home) {
    if (_home == home)
        return;
    _home = home;
    _starred.setSourceModel(home ? home->starredModel() : nullptr);
    _all.setSourceModel(home ? home->conversationModel() : nullptr);
    // Serves the home property, which has displayNameChanged as its notify signal; the name itself
    // comes from the settings.
    emit displayNameChanged();
    emit listsChanged();
}

void DrawerController::setSettings(PersonaStore* settings) {
    if (_settings == settings)
        return;
    // Without this the replaced store would go on triggering displayNameChanged.
    if (_settings)
        disconnect(_settings, nullptr, this, nullptr);
    _settings = settings;
    if (settings)
        connect(settings, &PersonaStore::changed, this, &DrawerController::displayNameChanged);
    emit displayNameChanged();
}

void DrawerController::setQuery(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == _query)
        return;
    _query = trimmed;
    _starred.setQuery(trimmed);
    _all.setQuery(trimmed);
    emit queryChanged();
    emit listsChanged();
}

void DrawerController::toggleSearch() {
    _searchOpen = !_searchOpen;
    if (!_searchOpen)
        setQuery(QString());
    // searchOpen is notified through queryChanged, and setQuery() stays silent when the text was
    // already empty, so the signal is sent here in either case.
    emit queryChanged();
}

void DrawerController::clearSearch() {
    setQuery(QString());
}

QString DrawerController::emptyState() const {
    if (_starred.count() > 0 || _all.count() > 0)
        return {};
    return _query.isEmpty() ? QStringLiteral("empty") : QStringLiteral("noMatch");
}

QString DrawerController::displayName() const {
    return _settings ? _settings->displayName() : QString();
}

QString DrawerController::formatTimestamp(const QDateTime& updatedAt, const QDateTime& now,
                                          const PvaLocale& locale) {
    // Units are cut down, not rounded: 3,599 seconds give 59 minutes, and 90,000 seconds give
    // 1,500 minutes, 25 hours, then 1 day. A time in the future gives negative seconds and reads
    // as just now.
    const qint64 seconds = updatedAt.msecsTo(now) / 1000;
    if (seconds < 60)
        return PvaStrings::lookup(locale, QStringLiteral("sidebar.justNow"));
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::number(minutes) + PvaStrings::lookup(locale, QStringLiteral("sidebar.unitMinute"));
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + PvaStrings::lookup(locale, QStringLiteral("sidebar.unitHour"));
    const qint64 days = hours / 24;
    if (days < 30)
        return QString::number(days) + PvaStrings::lookup(locale, QStringLiteral("sidebar.unitDay"));
    // From 30 days on the year and month in local time are shown, the month without a leading
    // zero.
    const QDate date = updatedAt.toLocalTime().date();
    return QString::number(date.year()) + QLatin1Char('/') + QString::number(date.month());
}

QString DrawerController::timeText(const QDateTime& updatedAt) const {
    return formatTimestamp(updatedAt, QDateTime::currentDateTime(),
                           PvaLocale::parse(PvaLanguage::instance().locale()));
}

qreal DrawerController::navigationHeight(qreal room, qreal navigationNeeds, qreal conversationsNeed) {
    // Example with room 600 and navigation needing 500: conversations needing 200 leave it
    // max(300, 400) = 400, and needing 400 they leave it max(300, 200) = 300. A navigation needing
    // 100 gets 100 both times. The outer max below keeps a negative room from giving a negative
    // height.
    const qreal share = std::max(room / 2, room - conversationsNeed);
    return std::max(0.0, std::min(navigationNeeds, share));
}

QVariantList DrawerController::menuEntries(bool starred) {
    const auto entry = [](const char* word, const char* key, const char* icon, bool danger) {
        return QVariantMap{{"word", word}, {"labelKey", key}, {"icon", icon}, {"danger", danger}};
    };
    // Both forms carry the word "star" because act() toggles; only the label and the icon differ.
    return {starred ? entry("star", "sidebar.unstar", "star", false)
                    : entry("star", "sidebar.star", "star_border", false),
            entry("rename", "sidebar.rename", "edit", false),
            entry("share", "sidebar.share", "ios_share", false),
            entry("delete", "common.delete", "delete_outline", true)};
}

void DrawerController::act(const QString& word, const QString& conversationId) {
    if (!_home)
        return;
    if (word == QLatin1String("star"))
        _home->toggleStar(conversationId);
    else if (word == QLatin1String("share"))
        _home->share(conversationId);
    else if (word == QLatin1String("delete"))
        _home->remove(conversationId);
    else if (word == QLatin1String("rename")) {
        // The title is looked up to fill the signal; when no item has this id, no rename is
        // requested.
        const std::optional<ConversationItem> item = _home->itemById(conversationId);
        if (item)
            emit renameRequested(conversationId, item->title);
    }
}

}  // namespace pavlune
