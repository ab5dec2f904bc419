#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

#include "harness/core/json.h"

namespace pavlune {

// The zone's rules between local time and the epoch, remembered per quarter hour for one batch of
// conversions (a conversations file holds some 100,000 times, asking the zone each time costs
// seconds). A quarter hour that holds a change of the zone's offset is never remembered: its values
// are asked one by one, so the results are always those of QDateTime. Not for use across threads.
class LocalOffsets {
public:
    // The epoch milliseconds of a local date and time, as a local QDateTime gives them; none when
    // that date-time is not valid.
    std::optional<qint64> epochOfLocal(QDate date, QTime time);
    // The offset from UTC, in seconds, of local time at the epoch milliseconds `epochMs`.
    int offsetAt(qint64 epochMs);

private:
    QHash<qint64, std::optional<qint64>> _localToEpoch;  // local quarter -> epoch minus local, when even
    QHash<qint64, std::optional<int>> _epochToLocal;     // epoch quarter -> offset, when even
};

// A local date-time with microsecond resolution, kept as microseconds since the epoch.
class LocalTime {
public:
    constexpr LocalTime() = default;
    constexpr explicit LocalTime(qint64 micros) : _micros(micros) {}
    static LocalTime now();

    qint64 micros() const { return _micros; }
    qint64 millis() const;

    // "2025-01-31T09:05:07.123" and "456" more digits only when the microseconds are not zero; no
    // zone designator. `offsets` remembers the zone's rules over a batch.
    QString toIso(LocalOffsets* offsets = nullptr) const;
    // ISO-8601 date-time text; with a zone it names that instant, without one it is local time. Text
    // that does not parse gives the instant 0 of the epoch.
    static LocalTime parse(const QString& text, LocalOffsets* offsets = nullptr);

    friend bool operator==(LocalTime a, LocalTime b) { return a._micros == b._micros; }
    friend auto operator<=>(LocalTime a, LocalTime b) { return a._micros <=> b._micros; }

private:
    qint64 _micros = 0;
};

enum class MessageRole { user, assistant, system, tool };
enum class MessageStatus { streaming, complete, error };

QString roleName(MessageRole role);
QString statusName(MessageStatus status);
// The value whose stored name is `name`; `fallback` when none is.
MessageRole roleFromName(const QString& name, MessageRole fallback = MessageRole::user);
MessageStatus statusFromName(const QString& name, MessageStatus fallback = MessageStatus::complete);

struct Attachment {
    QString id;
    QString name;
    QString mimeType;
    std::optional<QString> url;
    std::optional<qint64> sizeBytes;
    friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct ToolCall {
    QString id;
    QString name;
    QString arguments;
    std::optional<QString> result;
    bool isComplete = false;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct Citation {
    QString title;
    std::optional<QString> url;
    std::optional<QString> snippet;
    friend bool operator==(const Citation&, const Citation&) = default;
};

struct UsageInfo {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    std::optional<qint64> cacheReadTokens;
    std::optional<qint64> cacheCreationTokens;
    friend bool operator==(const UsageInfo&, const UsageInfo&) = default;
};

// One search hit of a progress report.
struct SearchHit {
    QString title;
    QString url;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct ProcessStatus {
    QString phase;
    std::optional<QString> query;
    QList<SearchHit> results;
    std::optional<QString> points;
    friend bool operator==(const ProcessStatus&, const ProcessStatus&) = default;
};

// One message of a conversation. Records are values: a change builds a new one with copyWith.
struct Message {
    QString id;
    MessageRole role = MessageRole::user;
    QString content;
    LocalTime timestamp;
    std::optional<QList<Attachment>> attachments;
    std::optional<QList<ToolCall>> toolCalls;
    std::optional<QString> thinkingContent;
    std::optional<QList<Citation>> citations;
    MessageStatus status = MessageStatus::complete;
    std::optional<UsageInfo> usage;
    std::optional<QList<ProcessStatus>> processStatuses;

    bool hasThinking() const { return thinkingContent && !thinkingContent->isEmpty(); }
    bool hasCitations() const { return citations && !citations->isEmpty(); }
    bool hasToolCalls() const { return toolCalls && !toolCalls->isEmpty(); }

    // `content` always replaces the text; the other values replace only when given, so a copy
    // cannot clear an optional field.
    Message copyWith(QString content, std::optional<QList<ToolCall>> toolCalls = {},
                     std::optional<QString> thinkingContent = {},
                     std::optional<QList<Citation>> citations = {}, std::optional<MessageStatus> status = {},
                     std::optional<QList<ProcessStatus>> processStatuses = {}) const;
};

struct Conversation {
    QString id;
    std::optional<QString> title;
    QList<Message> messages;  // oldest first
    LocalTime createdAt;
    LocalTime updatedAt;
    std::optional<QString> model;
    std::optional<Json> metadata;  // an object

    const Message* lastMessage() const { return messages.isEmpty() ? nullptr : &messages.last(); }
    // The title whenever there is one (also an empty one), else the last message's text cut to 50
    // UTF-16 units, else "New Conversation".
    QString displayTitle() const;

    Conversation copyWith(std::optional<QList<Message>> messages = {}, std::optional<QString> title = {},
                          std::optional<LocalTime> updatedAt = {}) const;
};

struct ChatRequest {
    QList<Message> messages;  // the conversation so far, the new user message last
    bool stream = true;
    Json metadata = Json::object();
    bool thinking = false;
    bool search = false;
};

// The events of one chat turn, a closed set.
struct SearchStatus {
    QString phase;
    std::optional<QString> query;
    QList<SearchHit> results;
    std::optional<QString> points;

    ProcessStatus toProcessStatus() const { return {phase, query, results, points}; }
};
struct ThinkingDelta {
    QString text;
};
struct TextDelta {
    QString text;
};
struct TextDone {};
struct ChatDone {};
struct ChatError {
    QString message;
    // The text form of the state error it carries.
    QString error() const { return QStringLiteral("Bad state: ") + message; }
};

using ChatEvent = std::variant<SearchStatus, ThinkingDelta, TextDelta, TextDone, ChatDone, ChatError>;

}  // namespace pavlune
