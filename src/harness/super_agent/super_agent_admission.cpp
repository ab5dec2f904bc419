// Admission of events: an injected trigger is recorded, passes the program's rules and the model's
// verdict, and either joins its thread's active ticket, opens a new one or is only recorded.
#include <QStringList>

#include <algorithm>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"
#include "harness/super_agent/super_agent.h"

namespace pavlune {

namespace {

// Counted in UTF-16 units of the trimmed text: with this default "abc" is too short and "abcd" is
// long enough.
constexpr qint64 kDefaultMinLength = 4;
constexpr qsizetype kRouterContextLimit = 200;

// Engine names in a chat reply that `_judgeStage2` counts as no real inference.
const QString kBuiltinLoop = QStringLiteral("builtin-agent-loop");
const QString kRemoteFailed = QStringLiteral("remote-failed");
const QString kQueuedAtCapacity = QStringLiteral("；并发已满，工单排队");

// A rule's list items as text; anything but a list is no list.
QStringList ruleItems(const Json& rules, const char* key) {
    QStringList items;
    const Json value = valueAt(rules, key);
    // The empty list this leaves for any other value means "no restriction" to each rule in
    // `_stage1`.
    if (value.is_array()) {
        for (const Json& item : value)
            items << textOf(item);
    }
    return items;
}

// set_policy stores rules unchecked: a min_length of another kind counts as the default, so every
// trigger still gets its one decision instead of the request failing after it was recorded.
qint64 minLengthOf(const Json& rules) {
    constexpr qint64 whole = std::numeric_limits<qint64>::max();
    return numbers::clampedStored(valueAt(rules, "min_length"), -whole, whole).value_or(kDefaultMinLength);
}

// An append whose new id nobody needs.
QCoro::Task<> appended(QCoro::Task<qint64> insert) {
    // Gives an insert the plain `Task<>` shape that `_safeWrite` takes; a failure still passes
    // through to it.
    co_await std::move(insert);
}

// The answer's text up to its first white space.
QString firstWord(const QString& answer) {
    // Without white space the whole answer comes back, and punctuation stays attached: "ACT now"
    // gives "ACT", but "ACT." gives "ACT.".
    const auto space = std::find_if(answer.begin(), answer.end(), [](QChar c) { return c.isSpace(); });
    return answer.left(space - answer.begin());
}

// The encoded form of one JSON text, as an item of an array file.
std::shared_ptr<const std::string> encodedText(const QString& text) {
    // Shared, so one encoded line can serve in later rewrites of the file without being encoded
    // again.
    return std::make_shared<const std::string>(dumpLenient(Json(u8(text))));
}

}  // namespace

void SuperAgent::_fillAdmissionActions() {
    _actions.on("inject", [this](Json args) { return _inject(std::move(args)); });
}

QCoro::Task<Json> SuperAgent::_inject(Json args) {
    // Blank text is refused here, before a number is taken or anything is recorded.
    const QString text = textAt(args, "text").trimmed();
    if (text.isEmpty())
        co_return BackendCore::_err(QStringLiteral("事件内容为空"));
    SuperTrigger trigger;
    trigger.text = text;
    trigger.source = textAt(args, "source", QStringLiteral("manual"));
    trigger.kind = textAt(args, "kind", QStringLiteral("message"));
    trigger.author = textAt(args, "author", QStringLiteral("user"));
    trigger.thread = textAt(args, "thread");
    // A meta that is not an object becomes an empty one, so `_createTicket` can look up "priority"
    // in it either way.
    const Json meta = valueAt(args, "meta");
    trigger.meta = meta.is_object() ? meta : Json::object();
    // Triggers, tickets and decisions draw on one counter, so their numbers interleave: trg-7 may
    // open ticket-8 and be settled by dec-9.
    trigger.id = QStringLiteral("trg-") + QString::number(_next());
    trigger.ts = localIsoMicrosNow();
    co_return co_await ingest(std::move(trigger));
}

// Every path past the writes ends in one `_recordDecision`, whose reply is the caller's answer.
// The trigger is taken by value because the coroutine needs it across its waits, and it is moved
// away only in that last call.
QCoro::Task<Json> SuperAgent::ingest(SuperTrigger trigger) {
    co_await init();
    // Checked after later waits, before members are touched again: this object may be destroyed
    // while a write or the model's answer is pending.
    const Lifeline::Watch watch = _lifeline.watch();
    // Everything is recorded in memory before the first wait, and the three writes run together: an
    // event that comes in a burst waits for the disk once, not three times.
    _triggers << trigger;
    // A QCoro task starts running when it is called, so the write is under way here, and awaiting
    // it further down only collects its end.
    QCoro::Task<> triggerWritten =
        _safeWrite(appended(_store.insert(QStringLiteral("super_triggers"), trigger.toJson())),
                   QStringLiteral("super_triggers"));
    // Stays empty when the trigger names no known source; then no counter moves and the sources
    // file is not written.
    std::optional<QCoro::Task<>> sourcesWritten;
    for (SourceState& source : _sources) {
        if (source.id != trigger.source)
            continue;
        ++source.received;
        ++source.readPosition;
        sourcesWritten.emplace(_persistSources());
        break;
    }
    const QString line = QStringLiteral("[") + trigger.ts + QStringLiteral("] ") + trigger.source + '/' + trigger.kind +
                         QStringLiteral(" from ") + trigger.author + QStringLiteral(": ") + trigger.text;
    // Texts out of step (after the load) are encoded again whole by the write.
    const bool encodedInStep = qsizetype(_routerContextTexts.size()) == _routerContext.size();
    _routerContext << line;
    if (encodedInStep)
        _routerContextTexts.push_back(encodedText(line));
    // Each event adds one line, so dropping one is enough: the 201st line pushes out the oldest.
    // The encoded texts must lose the same line, or the two lists would no longer match by
    // position.
    if (_routerContext.size() > kRouterContextLimit) {
        _routerContext.removeFirst();
        if (encodedInStep)
            _routerContextTexts.erase(_routerContextTexts.begin());
    }
    QCoro::Task<> contextWritten = _persistRouterContext();
    // The order of these waits does not matter, since the writes already run. `_safeWrite` absorbs
    // a failed write, so a disk error does not keep the trigger from its decision.
    co_await std::move(triggerWritten);
    if (sourcesWritten)
        co_await std::move(*sourcesWritten);
    co_await std::move(contextWritten);
    ensureAlive(watch);

    // No wait between the check and the addition: of two equal triggers admitted together, the later
    // one is a duplicate.
    const Stage1 first = _stage1(trigger);
    // Must follow `_stage1`, which would otherwise find the trigger's own key and call it a
    // duplicate. Rejected and merely observed triggers leave their key too, so a repeat of one is
    // stopped without reaching the model.
    _seenKeys.insert(trigger.dedupKey());
    const QString passed = QStringLiteral("pass");
    const QString rulesOk = QStringLiteral("rules_ok");
    // A trigger the rules reject costs no model call; its second stage is recorded as "ignored".
    if (first.verdict != passed) {
        co_return co_await _recordDecision(std::move(trigger), first.verdict, first.rule, QStringLiteral("ignored"),
                                           QStringLiteral("ignore"));
    }
    // Observe mode stops after the rules: no model call, no ticket, and the decision says only
    // that the event was seen.
    if (_observe) {
        co_return co_await _recordDecision(std::move(trigger), passed, rulesOk, QStringLiteral("skipped"),
                                           QStringLiteral("observe_only"),
                                           QStringLiteral("observe 模式：仅记录，不派发"));
    }
    // Passes a copy, as the trigger is still needed for the ticket and the decision.
    const Stage2 second = co_await _stage2(trigger);
    ensureAlive(watch);
    if (second.verdict == QStringLiteral("degraded") || !second.act) {
        co_return co_await _recordDecision(std::move(trigger), passed, rulesOk, second.verdict,
                                           QStringLiteral("ignore"), second.reason);
    }
    // Looked up after the model's answer, so a ticket opened or finished during that wait is seen
    // in its present state.
    if (SuperTicket* active = _activeTicketForThread(trigger.thread)) {
        const QString id = active->id;
        // A follow-up becomes one more history line of the ticket and starts no worker of its own.
        active->history << QStringLiteral("[跟进·") + trigger.source + QStringLiteral("] ") + trigger.text;
        active->subscriptions << trigger.id;
        _touch(*active);
        co_await _persistTickets();
        ensureAlive(watch);
        _log(QStringLiteral("super.router.attach"), {{"ticket", u8(id)}, {"trigger", u8(trigger.id)}});
        co_return co_await _recordDecision(std::move(trigger), passed, rulesOk, second.verdict,
                                           QStringLiteral("attach"), second.reason, id);
    }
    // With a limit of 3 and three workers running this is false: the ticket is still created, but
    // its start is left to a later drain and the reason says so.
    const bool placeFree = _running.size() < _maxWorkers;
    const SuperTicket* created = co_await _createTicket(trigger);
    ensureAlive(watch);
    const QString id = created->id;
    QString reason = second.reason;
    if (placeFree)
        _runWorker(id);  // runs on by itself; it has taken its place in the running set when this returns
    else
        reason += kQueuedAtCapacity;
    co_return co_await _recordDecision(std::move(trigger), passed, rulesOk, second.verdict,
                                       QStringLiteral("accept_new_ticket"), reason, id);
}

// Reads state without changing it; remembering the key is left to `ingest`. The first rule that
// hits gives the reported reason, so the order matters: a short duplicate is "too_short", and a
// denied word wins over an allowed one.
SuperAgent::Stage1 SuperAgent::_stage1(const SuperTrigger& trigger) const {
    const Json& rules = _rules;
    // Trimmed again because `ingest` can be called directly, without the trimming in `_inject`. A
    // minimum of 0 or less turns this check off.
    if (trigger.text.trimmed().size() < minLengthOf(rules))
        return {QStringLiteral("drop"), QStringLiteral("too_short")};
    if (_seenKeys.contains(trigger.dedupKey()))
        return {QStringLiteral("drop"), QStringLiteral("duplicate")};
    // Keywords match anywhere in the text regardless of case: "spam" also hits "Antispam".
    const QString lower = trigger.text.toLower();
    for (const QString& keyword : ruleItems(rules, "deny_keywords")) {
        if (lower.contains(keyword.toLower()))
            return {QStringLiteral("drop"), QStringLiteral("deny_keyword:") + keyword};
    }
    // Sources must match exactly, case included; an empty list admits every source.
    const QStringList allowedSources = ruleItems(rules, "allowed_sources");
    if (!allowedSources.isEmpty() && !allowedSources.contains(trigger.source))
        return {QStringLiteral("drop"), QStringLiteral("source_not_allowed:") + trigger.source};
    // One matching word is enough, and an empty list asks for none.
    const QStringList allowKeywords = ruleItems(rules, "allow_keywords");
    if (!allowKeywords.isEmpty() && std::none_of(allowKeywords.begin(), allowKeywords.end(), [&lower](const QString& word) {
            return lower.contains(word.toLower());
        })) {
        return {QStringLiteral("drop"), QStringLiteral("no_allow_keyword")};
    }
    return {QStringLiteral("pass"), QStringLiteral("rules_ok")};
}

// Failure of the chat call is turned into a "degraded" verdict instead of an exception, so the
// trigger still gets its decision.
QCoro::Task<SuperAgent::Stage2> SuperAgent::_stage2(SuperTrigger trigger) {
    const QString prompt = QStringLiteral("你是 Dedad Azoru 的准入过滤器。仅依据下面这条环境事件判断是否需要 AI 主动介入处理"
                                          "（如明确的缺陷报告、修复请求、任务分派）。只回答一个词：ACT 或 IGNORE。不要解释。\n"
                                          "事件：") +
                           trigger.text;
    const Json payload = {{"text", u8(prompt)}};
    Json reply;
    try {
        reply = co_await _chat(payload);
    } catch (...) {
        // The error text belongs to the exception being handled, so it has to be fetched inside
        // this block.
        co_return Stage2{QStringLiteral("degraded"), QStringLiteral("推理调用异常：") + currentErrorText(), false};
    }
    co_return _judgeStage2(reply);
}

// Works on the reply alone, with no state of the coordinator.
SuperAgent::Stage2 SuperAgent::_judgeStage2(const Json& reply) {
    const QString engine = textAt(reply, "engine");
    const Json ok = valueAt(reply, "ok");
    // Only an explicit false counts as failure; a missing or non-boolean "ok" leaves the verdict
    // to the engine name and the answer.
    const bool failed = ok.is_boolean() && !ok.get<bool>();
    if (engine.isEmpty() || engine == kBuiltinLoop || engine == kRemoteFailed || failed) {
        return {QStringLiteral("degraded"),
                QStringLiteral("无真实推理引擎（engine=") + engine + QStringLiteral("），保守不行动"), false};
    }
    // Only an answer that begins with the word ACT acts: a search for the letters anywhere would
    // take "NOT ACTIONABLE", "REACT" or "FACTUAL" for a yes. An answer that also says IGNORE is
    // undecided and does not act either.
    const QString answer = textAt(reply, "reply").trimmed().toUpper();
    const bool act = firstWord(answer) == QStringLiteral("ACT") && !answer.contains(QStringLiteral("IGNORE"));
    return {act ? QStringLiteral("act") : QStringLiteral("ignore"), QStringLiteral("model engine=") + engine, act};
}

// The same record goes to memory, the store and the reply. An empty `ticketId` marks a decision
// that touched no ticket.
QCoro::Task<Json> SuperAgent::_recordDecision(SuperTrigger trigger, QString stage1, QString stage1Rule,
                                              QString stage2, QString decision, QString reason, QString ticketId) {
    const Lifeline::Watch watch = _lifeline.watch();
    const Json record = {{"id", u8(QStringLiteral("dec-") + QString::number(_next()))},
                         {"trigger_id", u8(trigger.id)},
                         {"stage1", u8(stage1)},
                         {"stage1_rule", u8(stage1Rule)},
                         {"stage2", u8(stage2)},
                         {"stage2_reason", u8(reason)},
                         {"decision", u8(decision)},
                         {"ticket_id", u8(ticketId)},
                         {"ts", u8(localIsoMicrosNow())}};
    // Pushed before the wait, so the decision is visible in memory even while its write is pending
    // or after it failed.
    _decisions.push(record);
    co_await _safeWrite(appended(_store.insert(QStringLiteral("super_decisions"), record)),
                        QStringLiteral("super_decisions"));
    ensureAlive(watch);
    _log(QStringLiteral("super.router.decision"),
         {{"trigger", u8(trigger.id)}, {"decision", u8(decision)}, {"stage2", u8(stage2)}});
    co_return BackendCore::_ok({{"decision", record}});
}

// Returns the first match in list order. An empty thread matches nothing, so events without a
// thread are never gathered into one ticket.
SuperTicket* SuperAgent::_activeTicketForThread(const QString& thread) const {
    if (thread.isEmpty())
        return nullptr;
    for (const auto& ticket : _ticketList) {
        const TicketStatus status = ticket->status;
        if (ticket->thread == thread &&
            (status == TicketStatus::running || status == TicketStatus::queued || status == TicketStatus::stalled))
            return ticket.get();
    }
    return nullptr;
}

// The ticket joins the list before its first write, so during that wait other events of its thread
// can already find it.
QCoro::Task<SuperTicket*> SuperAgent::_createTicket(SuperTrigger trigger) {
    auto ticket = std::make_unique<SuperTicket>();
    ticket->id = QStringLiteral("ticket-") + QString::number(_next());
    ticket->goal = trigger.text;
    ticket->source = trigger.source;
    // Without a thread the ticket gets one of its own from the trigger's id: trg-7 gives
    // "thread-trg-7".
    ticket->thread = trigger.thread.isEmpty() ? QStringLiteral("thread-") + trigger.id : trigger.thread;
    // Kept within 0 to 9; a trigger without a usable priority gets 5.
    ticket->priority = numbers::clampedStored(valueAt(trigger.meta, "priority"), 0, 9).value_or(5);
    ticket->mandate.scope = QStringLiteral("source=") + trigger.source + QStringLiteral(";kind=") + trigger.kind +
                            QStringLiteral("（不可自我扩张）");
    // Limits are copied into the mandate, so changing the defaults later leaves this ticket's own
    // limits as they were.
    ticket->mandate.maxSteps = _defaultMaxSteps;
    ticket->mandate.deadlineSeconds = _defaultDeadlineSeconds;
    ticket->createdAt = ticket->updatedAt = localIsoMicrosNow();
    ticket->history << QStringLiteral("[目标·") + trigger.source + QStringLiteral("] ") + trigger.text;
    ticket->subscriptions << trigger.id;
    // Session and folder derive from the unique id, which keeps workers of different tickets
    // apart: ticket-8 gets "worker-ticket-8".
    ticket->workerSession = QStringLiteral("worker-") + ticket->id;
    ticket->workDir = QStringLiteral("sandbox/super_agent/") + ticket->id;
    // Ownership moves into the list here; `ticket` is empty afterwards, so the rest uses `added`.
    SuperTicket& added = _add(std::move(ticket));
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.created"),
         {{"ticket", u8(added.id)}, {"source", u8(added.source)}, {"max_steps", added.mandate.maxSteps}});
    co_return &added;
}

// Writes all sources as one object keyed by id, so a change to one counter rewrites the whole
// text.
QCoro::Task<> SuperAgent::_persistSources() {
    Json sources = Json::object();
    for (const SourceState& source : _sources)
        sources[u8(source.id)] = source.toJson();
    PooledDurableFile::Texts texts{std::make_shared<const std::string>(dumpLenient(sources))};
    co_await _safeWrite(_sourcesFile.write(std::move(texts)), QStringLiteral("super_sources"));
}

QCoro::Task<> SuperAgent::_persistRouterContext() {
    // Only the counts are compared, so whoever changes one list must change the other alike, as
    // `ingest` does; a line replaced in place would go unnoticed.
    if (qsizetype(_routerContextTexts.size()) != _routerContext.size()) {
        _routerContextTexts.clear();
        for (const QString& line : _routerContext)
            _routerContextTexts.push_back(encodedText(line));
    }
    co_await _safeWrite(_routerContextFile.write(_routerContextTexts), QStringLiteral("super_router_context"));
}

}  // namespace pavlune
