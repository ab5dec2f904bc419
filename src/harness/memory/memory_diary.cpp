/*
 * Answers requests over the saved conversation turns: list them by local day, remove one day's
 * turns, or draw a graph of the keywords that stand together. Each request reads the turns afresh
 * from the store, and none are cached here. Listing and removal both decide a record's day through
 * dayKey, so a change there moves both together. The graph takes its own path, from the stored
 * records through terms to keywordGraph, and writes nothing.
 */
#include "harness/memory/memory_diary.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "harness/core/backend_core.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// The widest instant a date can hold, in milliseconds from the epoch either way.
constexpr double kMaxEpochMillis = 8.64e15;

// The first ten characters of the date's ISO-8601 form: YYYY-MM-DD, with the expanded signed
// six-digit year outside 0000..9999 (ISO numbers 1 BC as year 0, Qt as year -1).
QString isoDay(const QDate& date) {
    // Moves Qt's years before 1 up by one: Qt's -1 becomes 0 and prints as 0000, -2 becomes -1 and
    // prints as -000001.
    const int year = date.year() < 0 ? date.year() + 1 : date.year();
    const QString yearText =
        year >= 0 && year <= 9999
            ? QStringLiteral("%1").arg(year, 4, 10, QChar('0'))
            : (year < 0 ? "-" : "+") + QStringLiteral("%1").arg(std::abs(year), 6, 10, QChar('0'));
    const QString text =
        yearText +
        QStringLiteral("-%1-%2").arg(date.month(), 2, 10, QChar('0')).arg(date.day(), 2, 10, QChar('0'));
    // Cuts only expanded years: 5 March 10000 is built as +010000-03-05 and comes out as
    // +010000-03, a form that isDayForm rejects.
    return text.left(10);
}

// Only the form is checked, not the calendar. Spelled out rather than a pattern whose "$" would
// also accept a trailing line break.
bool isDayForm(const QString& day) {
    // A day such as 2024-13-99 passes; it equals no key that dayKey makes, so it deletes nothing.
    if (day.size() != 10)
        return false;
    for (int i = 0; i < day.size(); ++i) {
        const QChar c = day[i];
        const bool ok =
            (i == 4 || i == 7) ? c == QLatin1Char('-') : (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!ok)
            return false;
    }
    return true;
}

enum class TermClass { None, Ideograph, Latin };

// Works on single UTF-16 units. Digits, punctuation, accented letters and surrogate halves fall
// into None and so end a run.
TermClass classOf(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 0x4E00 && u <= 0x9FA5)
        return TermClass::Ideograph;
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
        return TermClass::Latin;
    return TermClass::None;
}

int minimumRun(TermClass kind) {
    return kind == TermClass::Ideograph ? 2 : 3;
}

// The keyword co-occurrence graph of `turns`: nodes by degree, edges in order of sight.
Json keywordGraph(const Json& turns) {
    // Holds the terms in order of first sight, with `slot` giving each term's index; an index
    // stays valid when the vector grows, where a pointer would not.
    std::vector<std::pair<QString, qint64>> counts;
    QHash<QString, size_t> slot;
    Json edges = Json::array();
    for (const Json& record : turns) {
        const QStringList found = MemoryDiary::terms(textOf(valueAt(record, "text")));
        for (int i = 0; i < found.size(); ++i) {
            auto it = slot.constFind(found[i]);
            if (it == slot.constEnd()) {
                it = slot.insert(found[i], counts.size());
                counts.emplace_back(found[i], 0);
            }
            // terms() lists a term once per turn, so the degree is the number of turns that hold
            // it, not its edges. For the turns "alpha beta alpha" and "beta gamma", beta gets 2,
            // alpha and gamma 1 each.
            ++counts[*it].second;
            // Links a term only to the one before it in the turn's list. A pair met again in
            // another turn adds another edge, and counting goes on after the edge limit is
            // reached.
            if (i > 0 && edges.size() < size_t(MemoryDiary::kMaxEdges)) {
                edges.push_back(
                    {{"subject", u8(found[i - 1])}, {"predicate", "co-occur"}, {"obj", u8(found[i])}});
            }
        }
    }
    // Stable, so equal degrees keep the order of first sight.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    Json nodes = Json::array();
    // The limit applies after sorting, so the terms in the fewest turns go first; an edge may name
    // a term that is not among the nodes.
    for (size_t i = 0; i < counts.size() && i < size_t(MemoryDiary::kMaxNodes); ++i)
        nodes.push_back({{"name", u8(counts[i].first)}, {"degree", counts[i].second}});
    return BackendCore::_ok({{"nodes", std::move(nodes)}, {"edges", std::move(edges)}});
}

}  // namespace

// The caller passes one `now` for its whole pass, so all records without a numeric `ts` land on
// the same day even if midnight goes by meanwhile.
QString MemoryDiary::dayKey(const Json& record, const QDateTime& now) {
    const Json ts = valueAt(record, "ts");
    if (!ts.is_number())
        return isoDay(now.date());
    // `ts` is in seconds: 1.5 becomes 1500 milliseconds.
    const double millis = std::round(ts.get<double>() * 1000.0);
    // Written as a negated comparison so that NaN fails it too. It must precede the cast, which is
    // undefined for a double outside the range of qint64.
    if (!(std::fabs(millis) <= kMaxEpochMillis)) {
        throw std::range_error(u8(QStringLiteral("时间戳超出可表示的日期范围：") + qs(ts.dump())));
    }
    return isoDay(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), Qt::LocalTime).date());
}

// Splits the text where the character class changes and keeps each long enough run whole, without
// finding words inside it. "我喜欢 Qt and 茶" gives 我喜欢 and "and"; Qt and 茶 are too short. Comparison
// is case-sensitive, so Hello and hello are two terms.
QStringList MemoryDiary::terms(const QString& text) {
    QStringList found;
    int start = 0;
    while (start < text.size()) {
        const TermClass kind = classOf(text[start]);
        int end = start + 1;
        while (end < text.size() && classOf(text[end]) == kind)
            ++end;
        if (kind != TermClass::None && end - start >= minimumRun(kind)) {
            const QString term = text.mid(start, end - start);
            if (!found.contains(term))
                found << term;
        }
        start = end;
    }
    return found;
}

MemoryDiary::MemoryDiary(const HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知动作："), QStringLiteral("diary")) {
    _fillActions();
}

// The handlers capture `this`, so the diary must stay at its address and outlive every table that
// can still call them. They take the payload by value because a coroutine may resume after the
// caller's argument is gone.
void MemoryDiary::_fillActions() {
    _actions
        .on("diary",
            [this](Json) -> QCoro::Task<Json> {
                const Json turns = co_await _store.readList(kTurnsFile);
                co_return _diary(turns);
            })
        .on("delete_day", [this](Json payload) -> QCoro::Task<Json> {
            Json turns = co_await _store.readList(kTurnsFile);
            co_return co_await _deleteDay(std::move(payload), std::move(turns));
        });
}

void MemoryDiary::registerTopics(TopicTable& topics, ActionTable& rpc) const {
    topics.add("memory_event", _actions);
    rpc.on("graph_query", [this](Json) { return _graphQuery(); });
}

// Reaches the same handlers as the registered topic, by calling the table directly.
QCoro::Task<Json> MemoryDiary::_memoryEvent(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

Json MemoryDiary::_diary(const Json& turns) {
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<std::pair<QString, Json>> days;
    QHash<QString, size_t> slot;
    for (const Json& record : turns) {
        if (!record.is_object())
            continue;
        const QString day = dayKey(record, now);
        auto it = slot.constFind(day);
        if (it == slot.constEnd()) {
            it = slot.insert(day, days.size());
            days.emplace_back(day, Json::array());
        }
        days[*it].second.push_back(record);
    }
    // Newest first: for four-digit years, text order is date order. The indexes in `slot` no
    // longer hold after this. Entries within a day keep their order in the file.
    std::sort(days.begin(), days.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json list = Json::array();
    for (auto& [day, entries] : days)
        list.push_back({{"day", u8(day)}, {"entries", std::move(entries)}});
    // Returned without the _ok wrapper that the answers to deletion and graph queries have.
    return {{"days", std::move(list)}};
}

QCoro::Task<Json> MemoryDiary::_deleteDay(Json payload, Json turns) const {
    // A missing day becomes an empty text, which isDayForm turns down.
    const QString day = textAt(payload, "day", QString());
    if (!isDayForm(day))
        co_return BackendCore::_err(QStringLiteral("非法日期"));
    // A damaged file reads as empty; writing the "kept" records back would erase the whole memory.
    if (turns.empty() && _turnsFileDamaged())
        co_return BackendCore::_err(QStringLiteral("记忆文件已损坏，未删除任何记录"));

    // Records without a numeric `ts` count as today here as well, so deleting today's date removes
    // them too.
    const QDateTime now = QDateTime::currentDateTime();
    Json kept = Json::array();
    qint64 deleted = 0;
    for (const Json& record : turns) {
        // Entries that are not records belong to no day; they stay where they are.
        if (record.is_object() && dayKey(record, now) == day)
            ++deleted;
        else
            kept.push_back(record);
    }
    // Reached only when every record has been placed: an out-of-range `ts` throws in the loop and
    // leaves the file as it was. The list is written back even when nothing matched.
    co_await _store.writeJson(kTurnsFile, kept);
    co_return BackendCore::_ok({{"deleted", deleted}});
}

// Tells a list that is really empty from one that could not be read. A missing or blank file and
// [] are not damaged; a file that cannot be opened, fails to parse or holds something other than
// an array, such as {}, is.
bool MemoryDiary::_turnsFileDamaged() const {
    QFile file(_store.file(kTurnsFile));
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray bytes = file.readAll().trimmed();
    if (bytes.isEmpty())
        return false;
    const Json value = parseJsonOrDiscarded(bytes);
    return value.is_discarded() || !value.is_array();
}

QCoro::Task<Json> MemoryDiary::_graphQuery() const {
    const Json turns = co_await _store.readRecords(QStringLiteral("turns"));
    co_return keywordGraph(turns);
}

}  // namespace pavlune
