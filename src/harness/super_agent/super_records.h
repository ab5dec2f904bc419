#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "harness/core/json.h"

namespace pavlune {

// Whether two texts are equal, told without reading them when one is a copy of the other (a copy
// shares the other's characters): the queue compares thousands of kept texts with the tickets' own
// on every tick.
inline bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}
inline bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    return a && b ? sameText(*a, *b) : a.has_value() == b.has_value();
}

// A ticket's place in its life; the JSON form is the name.
enum class TicketStatus { queued, running, done, failed, stopped, stalled, paused };

QString statusName(TicketStatus status);
// An unknown name reads as queued.
TicketStatus statusFromName(const QString& name);

// Whole numbers read from requests and stored records. A value of any size is taken, clamped in
// double before the conversion, so a huge priority or step count never overflows.
namespace numbers {
// A JSON number truncated toward zero and clamped to [low, high]; none for anything that is not a
// number. A number that is not finite throws std::domain_error: no whole number stands for it.
std::optional<qint64> clampedArg(const Json& object, const char* key, qint64 low, qint64 high);
// A JSON number truncated and clamped to [low, high] as stored data is read: never throws.
std::optional<qint64> clampedStored(const Json& value, qint64 low, qint64 high);
}  // namespace numbers

// Items as trimmed texts without empty ones, a non-empty text as one item, else nothing.
QStringList stringList(const Json& value);

// The fixed authorisation of a ticket; never changed once the ticket exists.
struct Mandate {
    QString scope;
    qint64 maxSteps = 3;
    qint64 deadlineSeconds = 180;
    QStringList allowedTools{QStringLiteral("chat")};

    Json toJson() const;
    static Mandate fromJson(const Json& value);
};

// One unit of autonomous work.
struct SuperTicket {
    QString id;
    QString goal;
    QString source;
    QString thread;
    std::optional<QString> parent;
    qint64 priority = 5;
    std::optional<QString> notBefore;
    TicketStatus status = TicketStatus::queued;
    // Changes with every change of the ticket, and no two tickets made get the same: a ticket whose
    // content was replaced in place reads as changed too. The queue tells by it, without reading the
    // ticket's fields, which of what it kept from the last tick still holds.
    quint64 revision = newRevision();
    Mandate mandate;
    QString createdAt;
    QString updatedAt;
    QStringList history;
    QStringList subscriptions;
    QStringList watchdogNotes;
    Json reviews = Json::array();
    QString contextSummary;
    QList<qint64> spillRefs;
    QString result;
    QString engine;
    qint64 steps = 0;
    QString workerSession;
    QString workDir;
    bool replanned = false;
    Json persona = Json::object();
    QString role;
    QStringList riskNotes;
    QStringList clarifications;

    Json toJson() const;
    // Never fails: a missing key or a value of another kind reads as its default.
    static SuperTicket fromJson(const Json& value);
    // A revision no ticket had before.
    static quint64 newRevision();

    // The moment `notBefore` names (local time when it gives no offset) in milliseconds since the
    // epoch; nothing when there is none or it does not parse. Each text is parsed once: the queue asks
    // for every queued ticket on each tick.
    std::optional<qint64> notBeforeMs() const;

private:
    struct ParsedMoment {
        bool parsed = false;
        QString text;
        std::optional<qint64> ms;
    };
    mutable ParsedMoment _notBeforeParsed;
};

// One environment event.
struct SuperTrigger {
    QString id;
    QString source;
    QString kind;
    QString text;
    QString thread;
    QString author;
    Json meta = Json::object();
    QString ts;

    Json toJson() const;
    static SuperTrigger fromJson(const Json& value);
    // Two triggers with the same key are duplicates.
    QString dedupKey() const;
};

// One event source as the coordinator declares it; only the two counters change.
struct SourceState {
    QString id;
    QString kind;
    bool connected = false;
    QString note;
    qint64 readPosition = 0;
    qint64 received = 0;

    Json toJson() const;
    // The six declared sources in their fixed order, counters at 0.
    static QList<SourceState> declared();
};

}  // namespace pavlune
