/*
 * Drives the diary page: it loads the days, filters them into cards, feeds the calendar and opens
 * a single day, which can be deleted. load fetches through send, parses on the thread pool and
 * stores the result in _days; _refilter then gives the card model the positions that match the
 * range or the picked day. The card model reads _days through a pointer, so each replacement of
 * _days must be followed by _refilter. A day page works on its own copy and reports its end
 * through closed.
 */
#include "ui/persona/diary_controller.h"

#include <qcoro/qcorofuture.h>
#include <QQmlEngine>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

#include "services/persona_store.h"

namespace pavlune {

namespace {

// Runs on the thread pool: a diary of tens of thousands of turns is read off the event loop. The
// reply is the caller's own copy, shared with nothing.
std::optional<QList<DiaryDay>> parseOffLoop(const Json& payload) {
    return parseDiary(payload);
}

// Entries are sorted by time, so the first is the day's earliest turn.
QString excerptOf(const DiaryDay& day, const QString& aiName) {
    if (day.entries.isEmpty())
        return QStringLiteral("（无内容）");
    const DiaryEntry& first = day.entries.first();
    return speakerLabel(first.role, aiName) + QStringLiteral("：") + first.text;
}

}  // namespace

int DiaryDayCards::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant DiaryDayCards::data(const QModelIndex& index, int role) const {
    // No list is set until show has run, and a view may ask for a row that is already gone.
    if (!_days || !index.isValid() || index.row() >= _rows.size())
        return {};
    // A model row is an index into _rows, which in turn holds the position in the full list of
    // days.
    const DiaryDay& day = (*_days)[_rows[index.row()]];
    switch (role) {
    case DayRole:
        return day.day;
    case ShortDayRole:
        return shortDay(day.day);
    case CountRole:
        return static_cast<int>(day.entries.size());
    case ExcerptRole:
        // Six short lines of a card hold fewer than 160 characters; a longer text would only be
        // laid out to be cut off.
        return excerptOf(day, _aiName).left(160);
    default:
        return {};
    }
}

QHash<int, QByteArray> DiaryDayCards::roleNames() const {
    return {{DayRole, "day"}, {ShortDayRole, "shortDay"}, {CountRole, "count"}, {ExcerptRole, "excerpt"}};
}

// `days` is borrowed and must outlive the model or be replaced by another call; `rows` must be
// valid positions in it. Both change inside one reset, so a view never pairs new rows with the old
// list.
void DiaryDayCards::show(const QList<DiaryDay>* days, QList<int> rows, QString aiName) {
    beginResetModel();
    _days = days;
    _rows = std::move(rows);
    _aiName = std::move(aiName);
    endResetModel();
}

void DiaryDayCards::setAiName(QString aiName) {
    if (aiName == _aiName)
        return;
    _aiName = std::move(aiName);
    // The name appears only in the excerpt, so only that role is announced and the view keeps its
    // scroll position. With no rows the last index would be -1, hence the check.
    if (!_rows.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1), {ExcerptRole});
}

DiaryEntryRows::DiaryEntryRows(QList<DiaryEntry> entries, QString aiName, QObject* parent)
    : QAbstractListModel(parent), _entries(std::move(entries)), _aiName(std::move(aiName)) {}

int DiaryEntryRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant DiaryEntryRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _entries.size())
        return {};
    const DiaryEntry& entry = _entries[index.row()];
    switch (role) {
    case SpeakerRole:
        return speakerLabel(entry.role, _aiName);
    case FromUserRole:
        // Compares the raw role rather than the label, so an assistant whose name is "我" is not
        // taken for the user.
        return entry.role == QLatin1String("user");
    case TimeRole:
        return timeOfDay(entry.ts);
    case TextRole:
        return entry.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> DiaryEntryRows::roleNames() const {
    return {{SpeakerRole, "speaker"}, {FromUserRole, "fromUser"}, {TimeRole, "time"}, {TextRole, "text"}};
}

// _rows is filled from _day, since the parameter has been moved from by then; _day must therefore
// be declared before _rows.
DiaryDayController::DiaryDayController(DiaryDay day, QString aiName, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _day(std::move(day)), _rows(_day.entries, std::move(aiName), this) {}

QString DiaryDayController::confirmTitle() const {
    return QStringLiteral("删除 ") + _day.day + QStringLiteral(" 的日记");
}

QString DiaryDayController::confirmText() const {
    return QStringLiteral("将真实删除该天全部对话记录（共 ") + QString::number(_day.entries.size()) +
           QStringLiteral(" 条），不可恢复。");
}

// Starts the deletion and returns at once. A QCoro task runs on after its handle is dropped, and
// the outcome arrives as toast or closed.
void DiaryDayController::deleteDay() {
    deleteNow();
}

// Refused means that the request raised, or that a map carries an "ok" other than true. A map
// without "ok" counts as deleted, since not every reply has that key. If the page closed
// meanwhile, neither signal is emitted.
QCoro::Task<> DiaryDayController::deleteNow() {
    Json payload = {{"action", "delete_day"}, {"day", u8(_day.day)}};
    const std::optional<PageReply> reply = co_await send(QStringLiteral("memory_event"), std::move(payload));
    if (!reply)
        co_return;
    // A refused deletion is reported, not taken for success: the page stays on the day.
    if (reply->raised() || (reply->isMap() && reply->payload.contains("ok") && !reply->ok())) {
        emit toast(QStringLiteral("删除失败：") + reply->failureText(shapeText::kUnexpected), true);
        co_return;
    }
    emit closed(true);
}

// The base takes a copy of the request and _request takes the original, kept for the day pages.
// The clock needs its default before the first use, which sets the calendar to the first of the
// current month. The card model gets its list before the first load starts.
DiaryController::DiaryController(PersonaStore& store, PageRequest request, Clock clock, QObject* parent)
    : PageController(request, parent), _store(store), _request(std::move(request)), _clock(std::move(clock)) {
    if (!_clock)
        _clock = [] { return QDateTime::currentDateTime(); };
    const QDate today = _clock().date();
    _month = QDate(today.year(), today.month(), 1);
    _cards.show(&_days, {}, _store.aiName());
    // A new assistant name touches the excerpts and the text for an empty diary, so the cards are
    // updated and changed is emitted as well.
    connect(&_store, &PersonaStore::changed, this, [this] {
        _cards.setAiName(_store.aiName());
        emit changed();
    });
    load();
}

void DiaryController::setRange(int range) {
    if (range < 0 || range > 2)
        return;
    _range = static_cast<DiaryRange>(range);
    // A picked day overrides the range in filterDays, so it has to go for the new range to show.
    _picked.clear();
    _refilter();
}

QString DiaryController::pickedTag() const {
    if (_picked.isEmpty())
        return {};
    return QStringLiteral("只看 ") + shortDay(_picked) + QStringLiteral(" ✕");
}

void DiaryController::setCalendarShown(bool shown) {
    if (shown == _calendarShown)
        return;
    _calendarShown = shown;
    emit changed();
}

QVariantList DiaryController::calendar() const {
    QVariantList cells;
    // Built anew on each read, with today taken from the clock, so the mark moves on after
    // midnight at the next read.
    for (const CalendarCell& cell : calendarCells(_month, _marked, _picked, _clock().date())) {
        cells.append(QVariantMap{{"day", cell.day},
                                 {"key", cell.key},
                                 {"marked", cell.marked},
                                 {"picked", cell.picked},
                                 {"today", cell.today}});
    }
    return cells;
}

QString DiaryController::error() const {
    // A null text means no error; load resets it to null when it starts.
    return _error.isNull() ? QString() : QStringLiteral("日记读取失败：") + _error;
}

QString DiaryController::emptyText() const {
    return QStringLiteral("还没有日记，先和 ") + _store.aiName() + QStringLiteral(" 聊聊天");
}

void DiaryController::tapCell(const QString& key) {
    // Tapping the picked day again releases it, and the range applies once more.
    _picked = key == _picked ? QString() : key;
    _refilter();
}

void DiaryController::clearPick() {
    _picked.clear();
    _refilter();
}

void DiaryController::previousMonth() {
    // Moves only the calendar; the cards do not depend on the month, so no filtering is needed.
    // _month stays on day 1, which every month has.
    _month = _month.addMonths(-1);
    emit changed();
}

void DiaryController::nextMonth() {
    _month = _month.addMonths(1);
    emit changed();
}

// `row` is a row of the filtered cards, and dayAt gives its position in _days, negative when there
// is none. The page receives a copy of the day, so a later reload does not change it. `owner`
// deletes it, and CppOwnership keeps the QML engine from doing so.
QObject* DiaryController::openDay(int row, QObject* owner) {
    const int at = _cards.dayAt(row);
    if (at < 0)
        return nullptr;
    auto* page = new DiaryDayController(_days[at], _store.aiName(), _request, owner);
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    return page;
}

void DiaryController::reload() {
    load();
}

// The old days stay in place until a new list has been parsed, so a failed load shows its error
// without losing them.
QCoro::Task<> DiaryController::load() {
    _loading = true;
    _error = QString();
    emit changed();
    // Taken while the controller surely exists; send guards only its own wait, and the page may
    // also close during the parse.
    const Lifeline::Watch watch = this->watch();
    Json payload = {{"action", "diary"}};
    std::optional<PageReply> reply = co_await send(QStringLiteral("memory_event"), std::move(payload));
    if (!reply)
        co_return;
    std::optional<QList<DiaryDay>> days;
    // A raised request skips the pool and leaves `days` empty, so it ends in the same branch as a
    // reply of the wrong shape. Only the payload is moved out; the failure text is still needed
    // there.
    if (!reply->raised())
        days = co_await QtConcurrent::run(parseOffLoop, std::move(reply->payload));
    if (!watch.alive())
        co_return;
    _loading = false;
    if (!days) {
        _error = reply->raised() ? *reply->failure : badStateText(shapeText::kUnexpected);
        emit changed();
        co_return;
    }
    // The card model still holds positions in the old list here, so nothing may wait or emit
    // before _refilter replaces them.
    _days = std::move(*days);
    _marked.clear();
    // Marks come from all loaded days, so the calendar also shows those outside the chosen range.
    for (const DiaryDay& day : _days)
        _marked.insert(day.day);
    _refilter();
}

void DiaryController::_refilter() {
    // The cards are reset before changed is emitted, so whoever reacts to the signal finds them up
    // to date.
    _cards.show(&_days, filterDays(_days, _range, _picked, _clock()), _store.aiName());
    emit changed();
}

}  // namespace pavlune
