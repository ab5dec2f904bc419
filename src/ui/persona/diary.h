#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// One recorded chat turn as the diary shows it.
struct DiaryEntry {
    QString role;
    QString text;
    double ts = 0;  // seconds since the epoch; 0 when the record had no number
};

// The turns of one local calendar day, oldest first.
struct DiaryDay {
    QString day;  // normally "YYYY-MM-DD"
    QList<DiaryEntry> entries;
};

// The days of a "memory_event" diary reply, newest first; none when the reply has no "days" list
// (an {ok: false} reply included). Elements that are not maps are skipped.
std::optional<QList<DiaryDay>> parseDiary(const Json& payload);

// "MM-DD" of a day key; a shorter text unchanged.
QString shortDay(const QString& day);

// Who spoke a turn: "我" for the user, the assistant's display name, "记忆", else the role itself.
QString speakerLabel(const QString& role, const QString& aiName);

// The local time of day of `ts` seconds, "HH:mm".
QString timeOfDay(double ts);

// The diary's ranges, in the order of its selector.
enum class DiaryRange { week = 0, month = 1, all = 2 };

// Positions in `days` shown under `range` or, when set, only the day `picked` (the range then does
// not apply). The week is today and the 6 days before it, the month today and the 29 before it.
QList<int> filterDays(const QList<DiaryDay>& days, DiaryRange range, const QString& picked,
                      const QDateTime& now);

// One square of the month calendar; `day` 0 is a blank before the month's first day.
struct CalendarCell {
    int day = 0;
    QString key;
    bool marked = false;
    bool picked = false;
    bool today = false;
};

// The cells of the month of `month` (weeks begin on Sunday): blanks up to the first day's weekday,
// then one cell per day, nothing after the last.
QList<CalendarCell> calendarCells(const QDate& month, const QSet<QString>& marked, const QString& picked,
                                  const QDate& today);

// "2026 年 3 月".
QString monthTitle(const QDate& month);

}  // namespace pavlune
