/*
 * Converts the chat records' values to and from text and makes changed copies of the records.
 * Times are held as microseconds since the epoch and shown as local time; text that cannot be read
 * as a time becomes the epoch itself. Role and status names are looked up by enumerator value one
 * way and by search the other. The copy methods leave the source record untouched.
 */
#include "rudo/core/chat_records.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <array>

#include "harness/core/time_util.h"

namespace pavlune {

namespace {

// The enumerator's value is the index into these tables, in both directions. A new role or status
// needs its name at the same position, or the lookup reads past the end.
constexpr std::array kRoleNames{"user", "assistant", "system", "tool"};
constexpr std::array kStatusNames{"streaming", "complete", "error"};

// Rounds down for a positive `by`, where plain division rounds toward zero: -1500 by 1000 gives
// -2, not -1. That keeps the rest left by millis() between 0 and 999 for times before 1970 too.
qint64 floorDiv(qint64 value, qint64 by) {
    return value / by - (value % by < 0 ? 1 : 0);
}

// The fraction digits as microseconds: "5" is 500000, digits past the sixth are dropped.
qint64 fractionMicros(const QString& digits) {
    return digits.left(6).leftJustified(6, '0').toLongLong();
}

}  // namespace

LocalTime LocalTime::now() {
    return LocalTime(nowMicros());
}

qint64 LocalTime::millis() const {
    return floorDiv(_micros, 1000);
}

QString LocalTime::toIso() const {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis(), Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // What the millisecond text cannot show. 1234567 microseconds are 1234 ms and 567, so ".234"
    // becomes ".234567"; a rest of 7 is padded to "007".
    const qint64 micros = _micros - millis() * 1000;
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

LocalTime LocalTime::parse(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)?\s*(Z|z|[+-]\d\d(?::?\d\d)?)?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return LocalTime(0);
    // Parts the text leaves out are captured as empty and count as 0, so a date alone means
    // midnight.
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
        // Without the colon "+05:30" and "+0530" read alike: 5 * 3600 + 30 * 60 = 19800 seconds.
        // For "-08" the minutes are empty and count as 0, which gives -28800.
        const QString digits = QString(zone).remove(':');
        const int sign = digits.startsWith('-') ? -1 : 1;
        const int offset = digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60;
        at = QDateTime(date, time, QTimeZone(sign * offset));
    }
    if (!at.isValid())
        return LocalTime(0);
    // The QTime above carries whole seconds only, so the fraction is added here once, at full
    // microsecond precision.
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

Message Message::copyWith(QString newContent, std::optional<QList<ToolCall>> newToolCalls,
                          std::optional<QString> newThinking, std::optional<QList<Citation>> newCitations,
                          std::optional<MessageStatus> newStatus,
                          std::optional<QList<ProcessStatus>> newStatuses) const {
    // The content is always replaced. For the other fields nullopt means "keep", so a value that
    // is set can be replaced but not made absent again.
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
    // A title that is set wins even when it is empty; only an absent one falls back to the start
    // of the last message.
    if (title)
        return *title;
    const Message* last = lastMessage();
    if (last && !last->content.isEmpty())
        return last->content.left(50);
    return QStringLiteral("New Conversation");
}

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
