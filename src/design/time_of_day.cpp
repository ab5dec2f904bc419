/*
 * Edits an hour and a minute that stay in range. Setters and typed digits clamp, steps wrap, and
 * labels are parsed or refused; all of them end in `_set`, which emits `changed` only for a
 * different time.
 */
#include "design/time_of_day.h"

#include <QRegularExpression>
#include <algorithm>

namespace pavlune {

namespace {

int wrapped(int value, int modulus) {
    // C++ remainders keep the sign, so the modulus is added: -1 with 24 gives -1, then 23.
    return ((value % modulus) + modulus) % modulus;
}

}  // namespace

TimeOfDay::TimeOfDay(QObject* parent) : QObject(parent) {}

void TimeOfDay::setHour(int hour) {
    _set({std::clamp(hour, 0, 23), _time.minute});
}

void TimeOfDay::setMinute(int minute) {
    _set({_time.hour, std::clamp(minute, 0, 59)});
}

void TimeOfDay::setLabel(const QString& label) {
    if (const auto time = parse(label))
        _set(*time);
}

std::optional<int> TimeOfDay::fieldValue(const QString& text, int max) {
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // "123" gives 23, and "75" as an hour is clamped to 23.
    return std::min(digits.right(2).toInt(), max);
}

std::optional<TimeOfDay::Time> TimeOfDay::parse(const QString& text) {
    static const QRegularExpression kPattern(QStringLiteral(R"(^\s*(\d{1,2}):(\d{2})\s*$)"));
    const auto match = kPattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int hour = match.captured(1).toInt();
    const int minute = match.captured(2).toInt();
    // "24:00" fits the pattern but is refused here, not clamped; "7:05" gives 7 and 5.
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return Time{hour, minute};
}

QString TimeOfDay::labelOf(Time time) {
    return QStringLiteral("%1:%2").arg(time.hour, 2, 10, QLatin1Char('0')).arg(time.minute, 2, 10, QLatin1Char('0'));
}

void TimeOfDay::typeHour(const QString& text) {
    if (const auto value = fieldValue(text, 23))
        setHour(*value);
}

void TimeOfDay::typeMinute(const QString& text) {
    if (const auto value = fieldValue(text, 59))
        setMinute(*value);
}

void TimeOfDay::stepHour(int delta) {
    _set({wrapped(_time.hour + delta, 24), _time.minute});
}

void TimeOfDay::stepMinute(int delta) {
    // The hour does not carry: one step up from 10:59 gives 10:00.
    _set({_time.hour, wrapped(_time.minute + delta, 60)});
}

void TimeOfDay::_set(Time time) {
    // Stops a binding that writes the same time back from signalling again.
    if (time == _time)
        return;
    _time = time;
    emit changed();
}

}  // namespace pavlune
