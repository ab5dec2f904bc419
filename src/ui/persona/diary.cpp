/*
 * Turns a diary reply into sorted days and turns, and computes what the page shows of them:
 * labels, filtered positions and calendar cells. parseDiary builds the list through dayFrom and
 * entryFrom, dropping malformed elements instead of failing the whole reply. Days are matched and
 * ordered by their text keys, which works because "YYYY-MM-DD" sorts by text as it does by date.
 * The functions keep no state; the current time and date come in as arguments.
 */
#include "ui/persona/diary.h"

#include <algorithm>
#include <cmath>

#include "services/task_scheduler.h"

namespace pavlune {

namespace {

// A missing key and a null both give the fallback; a value that is not a string is turned into
// text by textOf.
QString textOr(const Json& map, const char* key, const QString& fallback) {
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        return fallback;
    if (found->is_string())
        return QString::fromStdString(found->get_ref<const std::string&>());
    return textOf(*found);
}

DiaryEntry entryFrom(const Json& map) {
    DiaryEntry entry;
    entry.role = textOr(map, "role", QStringLiteral("user"));
    entry.text = textOr(map, "text", QString());
    const auto ts = map.find("ts");
    // Without a number ts stays 0, which sorts the turn ahead of those with a real time.
    if (ts != map.end() && ts->is_number())
        entry.ts = ts->get<double>();
    return entry;
}

DiaryDay dayFrom(const Json& map) {
    DiaryDay day;
    day.day = textOr(map, "day", QString());
    const auto entries = map.find("entries");
    if (entries == map.end() || !entries->is_array())
        return day;
    day.entries.reserve(static_cast<qsizetype>(entries->size()));
    for (const Json& entry : *entries) {
        if (entry.is_object())
            day.entries.append(entryFrom(entry));
    }
    // Stable, so turns with the same time keep the order of the reply.
    std::stable_sort(day.entries.begin(), day.entries.end(),
                     [](const DiaryEntry& a, const DiaryEntry& b) { return a.ts < b.ts; });
    return day;
}

QDateTime localTimeOf(double ts) {
    // Seconds with a fraction become the nearest whole millisecond; the result is in local time.
    return QDateTime::fromMSecsSinceEpoch(std::llround(ts * 1000.0));
}

}  // namespace

std::optional<QList<DiaryDay>> parseDiary(const Json& payload) {
    if (!payload.is_object())
        return std::nullopt;
    const auto days = payload.find("days");
    if (days == payload.end() || !days->is_array())
        return std::nullopt;
    QList<DiaryDay> result;
    result.reserve(static_cast<qsizetype>(days->size()));
    for (const Json& day : *days) {
        if (day.is_object())
            result.append(dayFrom(day));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const DiaryDay& a, const DiaryDay& b) { return a.day > b.day; });
    return result;
}

QString shortDay(const QString& day) {
    // "2026-05-01" has 10 characters, and dropping the first 5 leaves "05-01".
    return day.size() >= 10 ? day.mid(5) : day;
}

QString speakerLabel(const QString& role, const QString& aiName) {
    if (role == QLatin1String("user"))
        return QStringLiteral("我");
    if (role == QLatin1String("assistant"))
        return aiName;
    if (role == QLatin1String("memory"))
        return QStringLiteral("记忆");
    return role;
}

QString timeOfDay(double ts) {
    return localTimeOf(ts).toString(QStringLiteral("HH:mm"));
}

// Answers positions rather than copies, in the order of `days`; they hold only as long as that
// list is unchanged. A picked day that is not in the list gives an empty result.
QList<int> filterDays(const QList<DiaryDay>& days, DiaryRange range, const QString& picked,
                      const QDateTime& now) {
    QList<int> kept;
    if (!picked.isEmpty()) {
        for (qsizetype i = 0; i < days.size(); ++i) {
            if (days[i].day == picked)
                kept.append(static_cast<int>(i));
        }
        return kept;
    }
    kept.reserve(days.size());
    if (range == DiaryRange::all) {
        for (qsizetype i = 0; i < days.size(); ++i)
            kept.append(static_cast<int>(i));
        return kept;
    }
    // Today counts as one of the 7 or 30 days, hence 6 and 29. With now on 2026-05-10, the week
    // starts at 2026-05-04 and the month at 2026-04-11.
    const qint64 back = range == DiaryRange::week ? 6 : 29;
    const QString cut = TaskScheduler::dayKey(now.addSecs(-back * 24 * 3600).date());
    for (qsizetype i = 0; i < days.size(); ++i) {
        // Only a lower bound: a day dated after today is kept too.
        if (days[i].day >= cut)
            kept.append(static_cast<int>(i));
    }
    return kept;
}

QList<CalendarCell> calendarCells(const QDate& month, const QSet<QString>& marked, const QString& picked,
                                  const QDate& today) {
    const QDate first(month.year(), month.month(), 1);
    // Qt counts Monday 1 to Sunday 7, and the remainder turns Sunday into 0. March 2026 starts on
    // a Sunday and gets no blanks; May 2026 starts on a Friday and gets 5, so 36 cells in all.
    const int offset = first.dayOfWeek() % 7;  // Sunday 0 … Saturday 6
    const QString todayKey = TaskScheduler::dayKey(today);
    // Creates `offset` default cells, whose day 0 marks them as blanks.
    QList<CalendarCell> cells(offset);
    for (int d = 1; d <= first.daysInMonth(); ++d) {
        CalendarCell cell;
        cell.day = d;
        cell.key = TaskScheduler::dayKey(QDate(first.year(), first.month(), d));
        cell.marked = marked.contains(cell.key);
        cell.picked = cell.key == picked;
        cell.today = cell.key == todayKey;
        cells.append(cell);
    }
    return cells;
}

QString monthTitle(const QDate& month) {
    return QStringLiteral("%1 年 %2 月").arg(month.year()).arg(month.month());
}

}  // namespace pavlune
