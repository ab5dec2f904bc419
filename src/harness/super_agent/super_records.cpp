/*
 * Turns tickets, mandates, triggers and source states into JSON and, except for source states,
 * back again. Reading is lenient: a missing key or a value of the wrong kind becomes a default, so
 * a damaged record still loads. Numbers go through one clamping helper whose strict mode, for
 * request arguments, throws on a non-finite value, while the mode for stored data maps it into the
 * range. Two things stay out of the JSON: the process-wide revision counter and the parsed start
 * moment that a ticket caches.
 */
#include "harness/super_agent/super_records.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace pavlune {

namespace {

// The order must match TicketStatus, because statusName indexes by the enum's value and
// statusFromName casts the index back: "done" sits at 2, the value of TicketStatus::done. These
// names are also what is stored, so renaming one makes saved tickets with the old name read as
// queued.
const QStringList kStatusNames = {"queued", "running", "done", "failed", "stopped", "stalled", "paused"};

// Items of a stored list as text; anything but a list reads as empty.
QStringList textItems(const Json& value) {
    // Unlike stringList, this neither trims nor drops empty items, so the item count of a stored
    // list survives a read.
    QStringList items;
    if (value.is_array()) {
        for (const Json& item : value)
            items << textOf(item);
    }
    return items;
}

QString storedText(const Json& object, const char* key) {
    return textAt(object, key, QString());
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json value = valueAt(object, key);
    // JSON null means "no value" and stays distinct from an empty text. optionalJson writes null
    // for the same case, so the two round-trip.
    if (value.is_null())
        return std::nullopt;
    return textOf(value);
}

Json optionalJson(const std::optional<QString>& text) {
    return text ? Json(u8(*text)) : Json(nullptr);
}

// Compares in double first: converting a value outside the 64-bit range is undefined, and the
// largest 64-bit value itself rounds up to 2^63 as a double.
qint64 clampedWhole(double number, qint64 low, qint64 high) {
    // NaN fails both comparisons and would reach the conversion below, so the caller has to sort
    // it out first. With the range 0 to 9, 12.5 gives 9, -0.5 gives 0 and 7.9 is truncated to 7.
    if (number >= double(high))
        return high;
    if (number <= double(low))
        return low;
    return std::clamp(qint64(std::trunc(number)), low, high);
}

std::optional<qint64> clampedNumber(const Json& value, qint64 low, qint64 high, bool strict) {
    // Tested before the signed case because is_number_integer is true for unsigned values too, and
    // reading one above 2^63 - 1 as signed would turn it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<quint64>();
        // Compared as unsigned, which takes `high` to be non-negative. 18446744073709551615 with a
        // high of 9 gives 9 without ever being cast to signed.
        return number > quint64(high) ? high : std::clamp(qint64(number), low, high);
    }
    if (value.is_number_integer())
        return std::clamp(value.get<qint64>(), low, high);
    // Texts, booleans and null end here. They give no number, not 0, so that callers can put in
    // their own default with value_or.
    if (!value.is_number_float())
        return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
        if (strict)
            throw std::domain_error("数值不是有限数，无法取整");
        // Infinity goes to its end of the range and NaN counts as 0, clamped. This is still a
        // value, so a caller's value_or default does not apply: a NaN priority reads as 0, not 5.
        return std::isnan(number) ? std::clamp<qint64>(0, low, high) : (number > 0 ? high : low);
    }
    return clampedWhole(number, low, high);
}

}  // namespace

QString statusName(TicketStatus status) {
    return kStatusNames.at(int(status));
}

TicketStatus statusFromName(const QString& name) {
    // The match is exact and case-sensitive: "Running" is not found, and indexOf then gives -1.
    const qsizetype index = kStatusNames.indexOf(name);
    return index < 0 ? TicketStatus::queued : TicketStatus(index);
}

namespace numbers {

std::optional<qint64> clampedArg(const Json& object, const char* key, qint64 low, qint64 high) {
    return clampedNumber(valueAt(object, key), low, high, true);
}

std::optional<qint64> clampedStored(const Json& value, qint64 low, qint64 high) {
    return clampedNumber(value, low, high, false);
}

}  // namespace numbers

QStringList stringList(const Json& value) {
    QStringList items;
    if (value.is_array()) {
        for (const Json& item : value) {
            const QString text = textOf(item).trimmed();
            if (!text.isEmpty())
                items << text;
        }
    } else if (value.is_string()) {
        // A lone text becomes one item and is not split: "a, b" stays a single entry.
        const QString text = qs(value.get<std::string>()).trimmed();
        if (!text.isEmpty())
            items << text;
    }
    return items;
}

Json Mandate::toJson() const {
    return {{"scope", u8(scope)},
            {"max_steps", maxSteps},
            {"deadline_seconds", deadlineSeconds},
            {"allowed_tools", toJsonArray(allowedTools)}};
}

Mandate Mandate::fromJson(const Json& value) {
    // Limits that only keep the number within 64 bits: zero and negative values pass through
    // unchanged.
    constexpr qint64 whole = std::numeric_limits<qint64>::max();
    Mandate mandate;
    mandate.scope = storedText(value, "scope");
    // The fallbacks 3 and 180 repeat the member defaults in the struct and have to change together
    // with them. They apply when no number is stored; a stored 0 stays 0.
    mandate.maxSteps = numbers::clampedStored(valueAt(value, "max_steps"), -whole, whole).value_or(3);
    mandate.deadlineSeconds =
        numbers::clampedStored(valueAt(value, "deadline_seconds"), -whole, whole).value_or(180);
    const Json tools = valueAt(value, "allowed_tools");
    // An empty list is kept as a mandate with no tools. Only a value that is not a list falls back
    // to "chat".
    mandate.allowedTools = tools.is_array() ? textItems(tools) : QStringList{QStringLiteral("chat")};
    return mandate;
}

Json SuperTicket::toJson() const {
    Json spill = Json::array();
    for (const qint64 ref : spillRefs)
        spill.push_back(ref);
    // The revision and the cached start moment are left out because they mean something only
    // inside the running process; a ticket read back gets a new revision. The keys have to match
    // those in fromJson, where an unmatched one silently reads as its default.
    return {
        {"id", u8(id)},
        {"goal", u8(goal)},
        {"source", u8(source)},
        {"thread", u8(thread)},
        {"parent", optionalJson(parent)},
        {"priority", priority},
        {"not_before", optionalJson(notBefore)},
        {"status", u8(statusName(status))},
        {"mandate", mandate.toJson()},
        {"created_at", u8(createdAt)},
        {"updated_at", u8(updatedAt)},
        {"history", toJsonArray(history)},
        {"subscriptions", toJsonArray(subscriptions)},
        {"watchdog_notes", toJsonArray(watchdogNotes)},
        {"reviews", reviews},
        {"context_summary", u8(contextSummary)},
        {"spill_refs", std::move(spill)},
        {"result", u8(result)},
        {"engine", u8(engine)},
        {"steps", steps},
        {"worker_session", u8(workerSession)},
        {"work_dir", u8(workDir)},
        {"replanned", replanned},
        {"persona", persona},
        {"role", u8(role)},
        {"risk_notes", toJsonArray(riskNotes)},
        {"clarifications", toJsonArray(clarifications)},
    };
}

SuperTicket SuperTicket::fromJson(const Json& value) {
    constexpr qint64 whole = std::numeric_limits<qint64>::max();
    SuperTicket ticket;
    ticket.id = storedText(value, "id");
    ticket.goal = storedText(value, "goal");
    ticket.source = storedText(value, "source");
    ticket.thread = storedText(value, "thread");
    ticket.parent = optionalText(value, "parent");
    // Priorities are held to 0 to 9: a stored 12 becomes 9, -3 becomes 0, and a text becomes the
    // default 5.
    ticket.priority = numbers::clampedStored(valueAt(value, "priority"), 0, 9).value_or(5);
    ticket.notBefore = optionalText(value, "not_before");
    ticket.status = statusFromName(storedText(value, "status"));
    const Json mandate = valueAt(value, "mandate");
    // A mandate that is not an object is read as an empty one, which yields the defaults: 3 steps,
    // 180 seconds and "chat".
    ticket.mandate = Mandate::fromJson(mandate.is_object() ? mandate : Json::object());
    ticket.createdAt = storedText(value, "created_at");
    ticket.updatedAt = storedText(value, "updated_at");
    ticket.history = textItems(valueAt(value, "history"));
    ticket.subscriptions = textItems(valueAt(value, "subscriptions"));
    ticket.watchdogNotes = textItems(valueAt(value, "watchdog_notes"));
    const Json reviews = valueAt(value, "reviews");
    if (reviews.is_array()) {
        for (const Json& review : reviews) {
            if (review.is_object())
                ticket.reviews.push_back(review);
        }
    }
    ticket.contextSummary = storedText(value, "context_summary");
    const Json spill = valueAt(value, "spill_refs");
    if (spill.is_array()) {
        for (const Json& ref : spill) {
            // Entries that are not numbers are dropped and not read as 0, which would look like a
            // real reference.
            if (const auto number = numbers::clampedStored(ref, -whole, whole))
                ticket.spillRefs << *number;
        }
    }
    ticket.result = storedText(value, "result");
    ticket.engine = storedText(value, "engine");
    ticket.steps = numbers::clampedStored(valueAt(value, "steps"), -whole, whole).value_or(0);
    ticket.workerSession = storedText(value, "worker_session");
    ticket.workDir = storedText(value, "work_dir");
    ticket.replanned = isTrueAt(value, "replanned");
    const Json persona = valueAt(value, "persona");
    // The object is held in a local because items() refers to the object it is called on and must
    // not outlive it. Values are turned into text, so a persona that was read and written once
    // holds only strings.
    if (persona.is_object()) {
        for (const auto& [key, item] : persona.items())
            ticket.persona[key] = u8(textOf(item));
    }
    ticket.role = storedText(value, "role");
    ticket.riskNotes = textItems(valueAt(value, "risk_notes"));
    ticket.clarifications = textItems(valueAt(value, "clarifications"));
    return ticket;
}

quint64 SuperTicket::newRevision() {
    // Shared by all threads and counted from 1, so 0 is never handed out. It starts over with the
    // process, so revisions compare only within one run. Copying a ticket copies its revision too.
    static std::atomic<quint64> last = 0;
    return ++last;
}

std::optional<qint64> SuperTicket::notBeforeMs() const {
    if (!notBefore)
        return std::nullopt;
    // The cache is keyed by the text, so assigning a new `notBefore` needs no reset. It is written
    // from a const method without a lock, so two threads must not ask the same ticket at once.
    if (!_notBeforeParsed.parsed || !sameText(_notBeforeParsed.text, *notBefore)) {
        const QDateTime at = QDateTime::fromString(notBefore->trimmed(), Qt::ISODateWithMs);
        // A failed parse is remembered as well, so a bad text is not parsed on each call. The
        // untrimmed text is kept because that is what the next call compares.
        // "1970-01-01T00:00:01Z" gives 1000.
        _notBeforeParsed = {true, *notBefore, at.isValid() ? std::optional(at.toMSecsSinceEpoch()) : std::nullopt};
    }
    return _notBeforeParsed.ms;
}

Json SuperTrigger::toJson() const {
    return {{"id", u8(id)},         {"source", u8(source)}, {"kind", u8(kind)},
            {"text", u8(text)},     {"thread", u8(thread)}, {"author", u8(author)},
            {"meta", meta},         {"ts", u8(ts)}};
}

SuperTrigger SuperTrigger::fromJson(const Json& value) {
    SuperTrigger trigger;
    trigger.id = storedText(value, "id");
    trigger.source = storedText(value, "source");
    trigger.kind = storedText(value, "kind");
    trigger.text = storedText(value, "text");
    trigger.thread = storedText(value, "thread");
    trigger.author = storedText(value, "author");
    const Json meta = valueAt(value, "meta");
    // Anything but an object becomes an empty one, so `meta` can be searched by key without
    // checking its kind.
    trigger.meta = meta.is_object() ? meta : Json::object();
    trigger.ts = storedText(value, "ts");
    return trigger;
}

QString SuperTrigger::dedupKey() const {
    // Id, author, time and meta are left out, so the same words from two authors in one thread
    // count as duplicates. Only the text is normalised: source "im", thread "t1", kind "message"
    // and text " Hello " give "im|t1|message|hello".
    return source + '|' + thread + '|' + kind + '|' + text.trimmed().toLower();
}

Json SourceState::toJson() const {
    return {{"id", u8(id)},         {"kind", u8(kind)},
            {"connected", connected}, {"note", u8(note)},
            {"read_position", readPosition}, {"received", received}};
}

QList<SourceState> SourceState::declared() {
    // The values fill the members in declaration order and leave the two counters at their
    // default, so a member inserted before `note` would shift them. `connected` is a fixed
    // declaration here, not the result of a connection test.
    return {
        {"manual", "local", true, QStringLiteral("本地注入通道，真实可用")},
        {"im", "gateway", false, QStringLiteral("需在「更多通信」完成真实扫码/凭据连接后由网关转发入站消息")},
        {"schedule", "timer", true, QStringLiteral("读取 proactive_rules 真实规则；由 Router 按需触发")},
        {"github", "webhook", false, QStringLiteral("未配置仓库/令牌，不假装监听")},
        {"ci", "webhook", false, QStringLiteral("未配置 CI 回调，不假装监听")},
        {"email", "imap", false, QStringLiteral("未配置邮箱凭据，不假装监听")},
    };
}

}  // namespace pavlune
