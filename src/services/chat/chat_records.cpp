/*
 * Converts chat times between text and epoch microseconds, maps roles and statuses to stored
 * names, and copies records with changes. With a LocalOffsets, parse() and toIso() take a short
 * route: digits are handled by position and zone offsets are looked up per quarter hour. Without
 * one, or for text or years that route does not cover, they go through the regular expression and
 * QDateTime.
 */
#include "services/chat/chat_records.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <array>

#include "harness/core/time_util.h"

namespace pavlune {

namespace {

// Both tables are indexed by the enumerator's value, in writing and in reading, so their order
// must follow MessageRole and MessageStatus.
constexpr std::array kRoleNames{"user", "assistant", "system", "tool"};
constexpr std::array kStatusNames{"streaming", "complete", "error"};

// Rounds down for a positive `by`, where plain division rounds toward zero: floorDiv(-1, 1000) is
// -1, not 0. Times before 1970 need this to land in the right day and quarter hour.
qint64 floorDiv(qint64 value, qint64 by) {
    return value / by - (value % by < 0 ? 1 : 0);
}

// The fraction digits as microseconds: "5" is 500000, digits past the sixth are dropped.
qint64 fractionMicros(const QString& digits) {
    // A missing fraction arrives as empty text, is padded to "000000" and gives 0.
    return digits.left(6).leftJustified(6, '0').toLongLong();
}

constexpr qint64 kQuarterMs = 15 * 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
// The Julian day of 1970-01-01, which makes that date day 0 in wallMs().
constexpr qint64 kEpochJulianDay = 2440588;

// Milliseconds since the epoch of a date and time read as if they were UTC.
qint64 wallMs(QDate date, QTime time) {
    return (date.toJulianDay() - kEpochJulianDay) * kDayMs + time.msecsSinceStartOfDay();
}

// With wallTime() the inverse of wallMs(): -1 gives 1969-12-31 and 23:59:59.999.
QDate wallDate(qint64 ms) {
    return QDate::fromJulianDay(floorDiv(ms, kDayMs) + kEpochJulianDay);
}

QTime wallTime(qint64 ms) {
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms - floorDiv(ms, kDayMs) * kDayMs));
}

std::optional<qint64> epochOfLocalNow(QDate date, QTime time) {
    const QDateTime at(date, time, Qt::LocalTime);
    return at.isValid() ? std::optional<qint64>(at.toMSecsSinceEpoch()) : std::nullopt;
}

int offsetAtNow(qint64 epochMs) {
    return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime).offsetFromUtc();
}

// The value of the `count` ASCII digits at `at`, or -1.
int digitsAt(QStringView text, qsizetype at, int count) {
    // The caller guarantees that `at + count` lies within the text; nothing here checks it.
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The form this program writes, "2025-01-31T09:05:07.123" with three or six fraction digits: its
// local date, time (whole seconds) and microseconds, without the general parser.
struct WrittenForm {
    QDate date;
    QTime time;
    qint64 micros = 0;
};

// The size is tested first, which keeps the fixed indexes below in range. Only the shape is judged
// here: month 13 still gives a value, with an invalid date that parse() has to check.
std::optional<WrittenForm> readWrittenForm(QStringView text) {
    if ((text.size() != 23 && text.size() != 26) || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' ||
        text[13] != u':' || text[16] != u':' || text[19] != u'.') {
        return std::nullopt;
    }
    const int fields[] = {digitsAt(text, 0, 4),  digitsAt(text, 5, 2),  digitsAt(text, 8, 2),
                          digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2),
                          digitsAt(text, 20, 3)};
    const int extra = text.size() == 26 ? digitsAt(text, 23, 3) : 0;
    if (extra < 0 || std::find(std::begin(fields), std::end(fields), -1) != std::end(fields))
        return std::nullopt;
    // The first three fraction digits count as milliseconds and the rest as microseconds:
    // ".123456" gives 123 * 1000 + 456 = 123456.
    return WrittenForm{QDate(fields[0], fields[1], fields[2]), QTime(fields[3], fields[4], fields[5]),
                       qint64(fields[6]) * 1000 + extra};
}

// Fills from the right with leading zeros, so 7 with count 2 gives "07"; higher digits that do not
// fit are lost. The value must not be negative and the count at most 6, the size of the buffer.
void appendDigits(QString& out, qint64 value, int count) {
    QChar digits[6];
    for (int i = count - 1; i >= 0; --i, value /= 10)
        digits[i] = QChar(u'0' + static_cast<char16_t>(value % 10));
    out.append(digits, count);
}

}  // namespace

// Adds the shift remembered for the quarter hour of the wall time. At an offset of 3600 seconds
// the shift is -3600000 ms, so local 01:00 on 1970-01-01 gives epoch 0. A quarter without a usable
// shift is remembered as empty, which spares repeating the check, and its times go to QDateTime
// singly.
std::optional<qint64> LocalOffsets::epochOfLocal(QDate date, QTime time) {
    const qint64 wall = wallMs(date, time);
    const qint64 quarter = floorDiv(wall, kQuarterMs);
    auto known = _localToEpoch.constFind(quarter);
    if (known == _localToEpoch.cend()) {
        // Remembered only far from any change of offset: the hour a change repeats maps to either
        // instant, and which one QDateTime picks is its own affair.
        const qint64 start = quarter * kQuarterMs;
        const auto first = epochOfLocalNow(wallDate(start), wallTime(start));
        std::optional<qint64> shift;
        if (first) {
            const int offset = offsetAtNow(*first);
            // Equal offsets a day before and after rule out a nearby change. The last condition
            // makes sure that QDateTime kept the start as given and did not move it, as it may for
            // a local time that a change skips.
            if (offsetAtNow(*first - kDayMs) == offset && offsetAtNow(*first + kDayMs) == offset &&
                *first == start - qint64(offset) * 1000) {
                shift = *first - start;
            }
        }
        known = _localToEpoch.insert(quarter, shift);
    }
    if (*known)
        return wall + **known;
    return epochOfLocalNow(date, time);
}

int LocalOffsets::offsetAt(qint64 epochMs) {
    const qint64 quarter = floorDiv(epochMs, kQuarterMs);
    auto known = _epochToLocal.constFind(quarter);
    if (known == _epochToLocal.cend()) {
        // The offsets at the first and last millisecond are compared; when they differ, the change
        // lies inside this quarter and an empty entry sends each query to the zone.
        const int first = offsetAtNow(quarter * kQuarterMs);
        const int last = offsetAtNow(quarter * kQuarterMs + kQuarterMs - 1);
        known = _epochToLocal.insert(quarter, first == last ? std::optional<int>(first) : std::nullopt);
    }
    return *known ? **known : offsetAtNow(epochMs);
}

LocalTime LocalTime::now() {
    return LocalTime(nowMicros());
}

qint64 LocalTime::millis() const {
    // Rounding down keeps the remainder that toIso() prints within 0 to 999: -1 microsecond is
    // millisecond -1 plus 999.
    return floorDiv(_micros, 1000);
}

QString LocalTime::toIso(LocalOffsets* offsets) const {
    const qint64 micros = _micros - millis() * 1000;
    QString text;
    if (offsets) {
        const qint64 wall = millis() + qint64(offsets->offsetAt(millis())) * 1000;
        const QDate date = wallDate(wall);
        // Other years do not fit the four digits written here; the text then stays empty and
        // QDateTime formats it below.
        if (date.year() >= 1000 && date.year() <= 9999) {
            const QTime time = wallTime(wall);
            text.reserve(26);
            appendDigits(text, date.year(), 4);
            text += u'-';
            appendDigits(text, date.month(), 2);
            text += u'-';
            appendDigits(text, date.day(), 2);
            text += u'T';
            appendDigits(text, time.hour(), 2);
            text += u':';
            appendDigits(text, time.minute(), 2);
            text += u':';
            appendDigits(text, time.second(), 2);
            text += u'.';
            appendDigits(text, time.msec(), 3);
        }
    }
    if (text.isEmpty()) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis(), Qt::LocalTime);
        text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    }
    // These digits extend the milliseconds already written: ".123" and 456 become ".123456", the
    // 26-character form that readWrittenForm() takes.
    if (micros != 0)
        appendDigits(text, micros, 3);
    return text;
}

LocalTime LocalTime::parse(const QString& text, LocalOffsets* offsets) {
    if (offsets) {
        if (const auto written = readWrittenForm(text)) {
            // Text of the written form is settled here, so an impossible date gives 0 without
            // trying the general parser.
            if (!written->date.isValid() || !written->time.isValid())
                return LocalTime(0);
            const auto epoch = offsets->epochOfLocal(written->date, written->time);
            return LocalTime(epoch ? *epoch * 1000 + written->micros : 0);
        }
    }
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction and 8 the zone. Separators are
    // optional, so "20250131T0905" is read too. Absent time groups are empty and toInt() makes
    // them 0, so a date alone means midnight.
    static const QRegularExpression form(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return LocalTime(0);
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return LocalTime(0);
    const QString zone = m.captured(8);
    QDateTime at;
    if (zone.isEmpty()) {
        at = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0) {
        at = QDateTime(date, time, QTimeZone::utc());
    } else {
        // Without the colon the digits sit at fixed places: "+05:30" becomes "+0530" and 5 * 3600
        // + 30 * 60 = 19800 seconds. In "-08" the minutes are empty and count as 0.
        const QString digits = QString(zone).remove(':');
        const int sign = digits.startsWith('-') ? -1 : 1;
        const int offset = digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60;
        at = QDateTime(date, time, QTimeZone(sign * offset));
    }
    if (!at.isValid())
        return LocalTime(0);
    // The date-time holds whole seconds only, so the complete fraction is added here.
    return LocalTime(at.toMSecsSinceEpoch() * 1000 + fractionMicros(m.captured(7)));
}

QString roleName(MessageRole role) {
    return QString::fromLatin1(kRoleNames[static_cast<size_t>(role)]);
}

QString statusName(MessageStatus status) {
    return QString::fromLatin1(kStatusNames[static_cast<size_t>(status)]);
}

MessageRole roleFromName(const QString& name, MessageRole fallback) {
    for (size_t i = 0; i < kRoleNames.size(); ++i) {
        // The comparison is exact, so "User" does not match and gives the fallback.
        if (name == QLatin1String(kRoleNames[i]))
            return static_cast<MessageRole>(i);
    }
    return fallback;
}

MessageStatus statusFromName(const QString& name, MessageStatus fallback) {
    for (size_t i = 0; i < kStatusNames.size(); ++i) {
        if (name == QLatin1String(kStatusNames[i]))
            return static_cast<MessageStatus>(i);
    }
    return fallback;
}

// Id, role, timestamp, attachments and usage have no parameter and carry over unchanged. An empty
// list counts as given and replaces the old one.
Message Message::copyWith(QString newContent, std::optional<QList<ToolCall>> newToolCalls,
                          std::optional<QString> newThinking, std::optional<QList<Citation>> newCitations,
                          std::optional<MessageStatus> newStatus,
                          std::optional<QList<ProcessStatus>> newStatuses) const {
    Message copy = *this;
    copy.content = std::move(newContent);
    if (newToolCalls)
        copy.toolCalls = std::move(newToolCalls);
    if (newThinking)
        copy.thinkingContent = std::move(newThinking);
    if (newCitations)
        copy.citations = std::move(newCitations);
    if (newStatus)
        copy.status = *newStatus;
    if (newStatuses)
        copy.processStatuses = std::move(newStatuses);
    return copy;
}

QString Conversation::displayTitle() const {
    if (title)
        return *title;
    const Message* last = lastMessage();
    // Only the last message is looked at: while it has no text, the fixed title shows even if
    // earlier messages have some.
    if (last && !last->content.isEmpty())
        return last->content.left(50);
    return QStringLiteral("New Conversation");
}

// The update time moves only when passed; new messages alone leave it as it was.
Conversation Conversation::copyWith(std::optional<QList<Message>> newMessages,
                                    std::optional<QString> newTitle,
                                    std::optional<LocalTime> newUpdatedAt) const {
    Conversation copy = *this;
    if (newMessages)
        copy.messages = std::move(*newMessages);
    if (newTitle)
        copy.title = std::move(newTitle);
    if (newUpdatedAt)
        copy.updatedAt = *newUpdatedAt;
    return copy;
}

}  // namespace pavlune
