// The coordinator's state: the one-time load, the event log, the writes of its files and the views
// of the "super_agent" topic.
#include "harness/super_agent/super_agent.h"

#include <qcoro/qcorofuture.h>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "harness/core/backend_core.h"
#include "harness/core/confined_folder.h"
#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "harness/core/time_util.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/store/harness_store.h"
#include "harness/store/record_collection.h"

namespace pavlune {

namespace {

// Caps the list of kept messages; from the 51st failure on, a failed write is still logged and
// marked for a retry, but its text is not added.
constexpr qsizetype kPersistErrorLimit = 50;
// Used twice: as the number of newest lines the scan at load asks for, and as the length at which
// _log() starts dropping the oldest line.
constexpr size_t kRecentEvents = 200;
constexpr qsizetype kRouterContextLimit = 200;

// The same text names the record set to read and labels its writes in _dirty, so _persistTickets()
// and _rewriteDirty() must both use it or a failed write is not retried.
const char* kTickets = "super_tickets";
const QString kEventsFile = QStringLiteral("super_events.json");
const char* kConfig = "super_config";

// In force until a stored or requested "rules" object replaces the set as a whole. The empty list
// is spelled Json::array() because bare braces would make a null.
Json defaultRules() {
    return {{"min_length", 4},
            {"deny_keywords", {"广告", "spam", "拼团"}},
            {"allow_keywords", Json::array()},
            {"allowed_sources", {"manual", "im", "schedule"}}};
}

// Each inner pair starts with a string, so the braces build an object with these keys and not an
// array of pairs.
Json architecture() {
    return {
        {"router", "常驻协调节点，维护跨源视图与准入决策"},
        {"worker", "每 Ticket 隔离上下文 + 独立工作目录，异步并行"},
        {"filter", "两级：程序规则 + 真实推理判断（缺模型如实降级）"},
        {"ticket", "Mandate 不可扩张 + Subscription 按 thread 回原工单"},
        {"watchdog", "检测重复/超时/无进展，re-plan 一次后如实失败"},
        {"context", "Inline/Spill 分级：活跃留在会话，低频归档为摘要 + 事件引用"},
        {"review", "长任务收尾阶段复盘，结构化判定偏离并触发纠偏"},
        {"priority", "工单优先级 0-9 可协商，队列按优先级 + 先来先服务调度"},
        {"cognition", "澄清/隐性目标/风险扫描/路线对比/决策日志的 L3 认知闭环"},
        {"storage", "存算分离：执行在内存，状态落 HarnessStore，可恢复"},
    };
}

// The number after the prefix of a counter id ("ticket-12" gives 12); 0 for anything else.
qint64 counterOf(const QString& id, const QString& prefix) {
    if (!id.startsWith(prefix))
        return 0;
    // Text after the prefix that is no number, or one too large for qint64, leaves `ok` false and
    // counts as 0, so it cannot raise the counter in _restoreSeq().
    bool ok = false;
    const qint64 number = id.mid(prefix.size()).toLongLong(&ok);
    return ok ? number : 0;
}

// The fallback stands in when clampedStored() yields no number, so a missing setting does not stop
// the load.
qint64 storedWhole(const Json& value, qint64 fallback) {
    constexpr qint64 whole = std::numeric_limits<qint64>::max();
    return numbers::clampedStored(value, -whole, whole).value_or(fallback);
}

// Not awaited by the logger: a failed append of a log line is dropped.
QCoro::Task<> ignoringFailure(QFuture<void> written) {
    try {
        co_await written;
    } catch (...) {
        qCDebug(lcBackend).noquote() << QStringLiteral("super_events 追加失败：") + currentErrorText();
    }
}

// The event log's size, largest seq and newest lines; nothing when it cannot be read.
LogScan scannedEvents(const ConfinedFolder* folder) {
    // Runs on a pool thread. A log that cannot be read gives a default LogScan, and the
    // coordinator still starts, with its counter restored from the other records.
    try {
        return scanLog(*folder, kEventsFile, kRecentEvents, "seq");
    } catch (const std::exception&) {
        return {};
    }
}

// Present: only the JSON value true; absent: true.
bool storedFlag(const Json& config, const char* key) {
    return !config.contains(key) || isTrueAt(config, key);
}

}  // namespace

// Prepares the default rules and the action table; the stored state comes with init(), at the
// latest during the first handle() call.
SuperAgent::SuperAgent(Chat chat, std::shared_ptr<PluginKernel> kernel, HarnessStore& store)
    : _chat(std::move(chat)),
      _kernel(std::move(kernel)),
      _store(store),
      _ticketsFile(store, QStringLiteral("super_tickets.json")),
      _sourcesFile(store, QStringLiteral("super_sources.json"), PooledDurableFile::Shape::document),
      _routerContextFile(store, QStringLiteral("super_router_context.json")),
      _eventLog(store.folder(), store.root(), kEventsFile, *QThreadPool::globalInstance()),
      _actions(QStringLiteral("未知 Dedad Azoru 动作："), QStringLiteral("describe")),
      _rules(defaultRules()) {
    _fillActions();
}

SuperAgent::~SuperAgent() {
    // Workers waiting on a chat turn see this object gone when they resume.
    _lifeline.end();
}

// The order matters: the state is loaded first, then a ticket file replaced elsewhere is taken in,
// so the action sees current tickets. An unknown action also goes through both steps before it is
// refused.
QCoro::Task<Json> SuperAgent::handle(QString action, Json args) {
    co_await init();
    _takeReplacedTickets();
    if (!_actions.handles(action))
        co_return _actions.unknown(action);
    co_return co_await _actions.run(action, std::move(args));
}

// The first caller loads and later ones wait for it. Returning does not prove that the state is
// loaded: a waiter also returns when this object has gone.
QCoro::Task<> SuperAgent::init() {
    if (_initialized)
        co_return;
    const Lifeline::Watch watch = _lifeline.watch();
    if (_loading) {
        // The watch is asked before _initialized, because after a wait this object may no longer
        // exist and its members must not be read.
        while (watch.alive() && !_initialized)
            co_await signalWithin(this, &SuperAgent::loaded);
        co_return;
    }
    // Set before the first suspension in _load(), so a second caller that arrives during the load
    // waits above and does not read the records twice.
    _loading = true;
    co_await _load();
}

QCoro::Task<> SuperAgent::_load() {
    const Lifeline::Watch watch = _lifeline.watch();
    const Json config = co_await _store.readJson(QStringLiteral("super_config.json"));
    _observe = storedFlag(config, "observe");
    _maxWorkers = storedWhole(valueAt(config, "max_workers"), 3);
    _defaultMaxSteps = storedWhole(valueAt(config, "default_max_steps"), 3);
    _defaultDeadlineSeconds = storedWhole(valueAt(config, "default_deadline_seconds"), 180);
    _autoReview = storedFlag(config, "auto_review");
    const Json rules = valueAt(config, "rules");
    if (rules.is_object())
        _rules = rules;
    // Held back until the records are in: _restoreSeq() has to compare it with the numbers they
    // carry.
    const qint64 storedSeq = storedWhole(valueAt(config, "seq"), 0);

    for (const Json& record : co_await _store.readRecords(QStringLiteral("super_triggers"))) {
        SuperTrigger trigger = SuperTrigger::fromJson(record);
        // The key is taken before the next line moves the trigger's contents away.
        _seenKeys.insert(trigger.dedupKey());
        _triggers << std::move(trigger);
    }
    // Comes before the awaited read: noted afterwards, a replacement that lands during the wait
    // could pass for the content just read.
    _ticketsFile.noteRead();
    for (const Json& record : co_await _store.readRecords(kTickets)) {
        auto ticket = std::make_unique<SuperTicket>(SuperTicket::fromJson(record));
        // Assigning into the known ticket keeps its address, so the pointer that _tickets holds
        // for this id stays valid.
        if (SuperTicket* known = _find(ticket->id))
            *known = std::move(*ticket);  // a later record of the same id wins, in the first one's place
        else
            _add(std::move(ticket));
    }
    for (const Json& record : co_await _store.readRecords(QStringLiteral("super_clarifications")))
        _clarifications.push(record);
    for (const Json& record : co_await _store.readRecords(QStringLiteral("super_options")))
        _options.push(record);
    for (const Json& record : co_await _store.readRecords(QStringLiteral("super_decision_log")))
        _decisionLog.push(record);
    for (const Json& line : co_await _store.readList(QStringLiteral("super_router_context.json")))
        _routerContext << textOf(line);
    // The oldest lines go first: of 230 stored lines the first 30 are dropped.
    while (_routerContext.size() > kRouterContextLimit)
        _routerContext.removeFirst();
    _sources = SourceState::declared();
    const Json sources = co_await _store.readJson(QStringLiteral("super_sources.json"));
    // The declared sources decide what exists. Stored data fills in two numbers of a source with
    // the same id, and an entry for an undeclared id is ignored.
    for (SourceState& source : _sources) {
        const Json stored = valueAt(sources, u8(source.id).c_str());
        if (!stored.is_object())
            continue;
        source.readPosition = storedWhole(valueAt(stored, "read_position"), 0);
        source.received = storedWhole(valueAt(stored, "received"), 0);
    }
    co_await _loadEvents();
    // The scan ran on the pool while the event loop went on, so this object may have been
    // destroyed; nothing below may touch a member before this check.
    if (!watch.alive())
        co_return;
    // Has to precede the _log() call below, which takes a number from the counter; otherwise that
    // line could repeat a number already in the log.
    _restoreSeq(storedSeq);
    _initialized = true;
    _loading = false;
    _log(QStringLiteral("super.agent.init"), {{"observe", _observe},
                                              {"restored_tickets", qint64(_ticketList.size())},
                                              {"restored_triggers", _triggers.size()}});
    // Emitted last, so callers waiting in init() wake with _initialized set and the whole state in
    // place.
    emit loaded();
}

QCoro::Task<> SuperAgent::_loadEvents() {
    // The log grows by several lines per worker step and is never trimmed: one pass over it off the
    // event loop keeps its size, its largest seq and its newest lines, and no other line is parsed.
    const Lifeline::Watch watch = _lifeline.watch();
    // The pool gets a pointer to the store's folder and none to this object, so the scan may
    // outlast the coordinator but must not outlast the store.
    LogScan events = co_await QtConcurrent::run(&scannedEvents, &_store.folder());
    if (!watch.alive())
        co_return;
    // Called before the loop below moves the newest lines out of `events`.
    _eventLog.know(events);
    _eventCount = events.records;
    _largestEventSeq = events.largestCounted;
    for (Json& event : events.newest)
        _recentEvents.push_back(std::move(event));
}

// Takes the maximum over the sources of numbers. With a stored seq of 40, a "ticket-57", a spill
// reference 61 and a largest event seq of 66, _seq resumes at 66. It needs tickets, triggers and
// the event scan loaded first; decisions are read here from the store.
void SuperAgent::_restoreSeq(qint64 stored) {
    // The configuration's seq is written only when the configuration changes, so the counter resumes
    // past every number a stored record already carries.
    qint64 largest = stored;
    for (const auto& ticket : _ticketList) {
        largest = std::max(largest, counterOf(ticket->id, QStringLiteral("ticket-")));
        for (const qint64 ref : ticket->spillRefs)
            largest = std::max(largest, ref);
    }
    for (const SuperTrigger& trigger : _triggers)
        largest = std::max(largest, counterOf(trigger.id, QStringLiteral("trg-")));
    const RecordsView decisions = _store.view(QStringLiteral("super_decisions"));
    for (qsizetype i = 0; i < decisions.size(); ++i)
        largest = std::max(largest, counterOf(textAt(decisions.at(i), "id"), QStringLiteral("dec-")));
    _seq = std::max(largest, _largestEventSeq);
}

// Gives the line a number, keeps it in memory, queues its append and sends the event to the
// kernel, if there is one. The kernel gets `data` alone, without seq and ts.
void SuperAgent::_log(const QString& topic, const Json& data) {
    Json line = {{"seq", _next()}, {"topic", u8(topic)}, {"ts", u8(localIsoMicrosNow())}};
    // A field of `data` named "seq", "topic" or "ts" would replace the line's own value, so
    // callers must use other names.
    for (const auto& [key, value] : data.items())
        line[key] = value;
    ++_eventCount;
    _recentEvents.push_back(line);
    // One line comes in per call, so dropping one is enough to hold the length at 200. _eventCount
    // still counts the dropped ones.
    if (_recentEvents.size() > kRecentEvents)
        _recentEvents.pop_front();
    // Not waited for, and a failure is not counted: the line is already in memory and on the bus.
    // The append is queued before this returns, so lines reach the file in the order they were logged.
    try {
        // The dropped task still runs, since QCoro tasks start at once. It handles a write that
        // fails later; the catch below handles append() itself throwing, before there is a future
        // to wait for.
        ignoringFailure(_eventLog.append(line));
    } catch (...) {
        qCDebug(lcBackend).noquote() << QStringLiteral("super_events 追加失败：") + currentErrorText();
    }
    if (_kernel)
        _kernel->emitEvent(topic, QStringLiteral("super-agent"), data);
}

// _load() reads back each of these fields except "updated_at", so a setting added here must be
// read there too, or it is lost at the next start.
Json SuperAgent::_configJson() const {
    return {{"observe", _observe},
            {"max_workers", _maxWorkers},
            {"default_max_steps", _defaultMaxSteps},
            {"default_deadline_seconds", _defaultDeadlineSeconds},
            {"auto_review", _autoReview},
            {"rules", _rules},
            {"seq", _seq},
            {"updated_at", u8(localIsoMicrosNow())}};
}

QCoro::Task<> SuperAgent::_persistConfig() {
    // The JSON is built when the write is requested; a setting changed during the wait needs
    // another call to reach the file.
    co_await _safeWrite(_store.writeJson(QStringLiteral("super_config.json"), _configJson()), kConfig);
}

// Replaced tickets are taken in before the write. Otherwise the older list in memory would
// overwrite the file that was just put there.
QCoro::Task<> SuperAgent::_persistTickets() {
    _takeReplacedTickets();
    co_await _safeWrite(_ticketsFile.write(_ticketTexts.of(_ticketList)), kTickets);
}

// Awaits a write and turns its failure into a mark under `label`, a warning and a kept message.
// The exception does not reach the caller, who therefore cannot tell from the return that the data
// was saved.
QCoro::Task<> SuperAgent::_safeWrite(QCoro::Task<> write, QString label) {
    const Lifeline::Watch watch = _lifeline.watch();
    std::optional<QString> failure;
    try {
        co_await write;
    } catch (...) {
        failure = currentErrorText();
    }
    // Checked on success and failure alike, because both paths below change members.
    if (!watch.alive())
        co_return;
    if (!failure) {
        // Also clears the mark an earlier failure of the same file left, so _rewriteDirty() skips
        // it.
        _dirty.remove(label);
        co_return;
    }
    qCWarning(lcBackend).noquote() << label + QStringLiteral(" 落盘失败：") + *failure;
    _dirty.insert(label);
    if (_persistErrors.size() < kPersistErrorLimit)
        _persistErrors << label + QStringLiteral(" 落盘失败：") + *failure;
}

// Tries the marked files again, one after another. Tickets and configuration are written as they
// stand now, not as they were when the write failed; a write that fails again keeps its mark.
QCoro::Task<> SuperAgent::_rewriteDirty() {
    if (_dirty.contains(kTickets))
        co_await _persistTickets();
    if (_dirty.contains(kConfig))
        co_await _persistConfig();
    if (_dirty.contains(QStringLiteral("super_sources")))
        co_await _persistSources();
    if (_dirty.contains(QStringLiteral("super_router_context")))
        co_await _persistRouterContext();
}

// Merges a ticket file that was replaced elsewhere into memory without suspending, so no other
// event-loop code sees a half-made list. With A and B in memory and B and C in the file, B keeps
// its object with the file's content, C is new and A moves to _gone.
void SuperAgent::_takeReplacedTickets() {
    if (!_initialized || !_ticketsFile.replacedElsewhere())
        return;
    _ticketsFile.noteRead();
    // Maps ids to places rather than pointers, so that the owning pointer can be moved out of its
    // slot below.
    QHash<QString, size_t> placeOf;
    for (size_t i = 0; i < _ticketList.size(); ++i)
        placeOf.insert(_ticketList[i]->id, i);
    std::vector<std::unique_ptr<SuperTicket>> kept;
    QHash<QString, SuperTicket*> byId;
    for (const Json& record : _store.readRecordsNow(kTickets)) {
        auto ticket = std::make_unique<SuperTicket>(SuperTicket::fromJson(record));
        if (SuperTicket* known = byId.value(ticket->id)) {
            *known = std::move(*ticket);  // a later record of the same id wins, in the first one's place
            continue;
        }
        // A ticket a worker holds keeps its address and takes the file's content.
        const auto place = placeOf.find(ticket->id);
        // The slot is empty once its ticket has been moved out, hence the second test.
        if (place != placeOf.end() && _ticketList[*place]) {
            *_ticketList[*place] = std::move(*ticket);
            ticket = std::move(_ticketList[*place]);
        }
        byId.insert(ticket->id, ticket.get());
        kept.push_back(std::move(ticket));
    }
    // What is still in the old list is missing from the file. Those tickets are kept alive in
    // _gone, since a suspended worker may hold a plain pointer to one.
    for (auto& left : _ticketList) {
        if (left)
            _gone.push_back(std::move(left));
    }
    _ticketList = std::move(kept);
    // The pointers in `byId` survive the move of `kept`: moving the vector moves the owning
    // pointers, not the tickets.
    _tickets = std::move(byId);
    _ticketTexts.reset();
    // QueueOrder compares this number before following its ticket pointers, so it must change with
    // the list.
    ++_listGeneration;
    _queueHeldUntil.reset();
}

// Compares addresses and does not read through `ticket`, so a different object under the same id
// also counts as gone. Beyond answering, it takes the id out of _running, which lowers the number
// of running workers.
bool SuperAgent::_ticketGone(const QString& id, const SuperTicket* ticket) {
    _takeReplacedTickets();
    if (_find(id) == ticket)
        return false;
    _running.remove(id);
    return true;
}

// The id must not be in use: a second ticket would take over the entry in _tickets while both
// stayed in the list. The returned reference stays good as the list grows, since the list holds
// pointers.
SuperTicket& SuperAgent::_add(std::unique_ptr<SuperTicket> ticket) {
    SuperTicket& added = *ticket;
    _tickets.insert(added.id, &added);
    _ticketList.push_back(std::move(ticket));
    ++_listGeneration;
    _queueHeldUntil.reset();
    return added;
}

// Has to follow an edit of a ticket's fields. QueueOrder::current() and QueueEntries trust an
// unchanged revision without looking at the fields, so a missed call would leave the queue with
// the old priority or text.
void SuperAgent::_changed(SuperTicket& ticket) {
    _ticketTexts.changed(ticket);
    ticket.revision = SuperTicket::newRevision();
    _queueHeldUntil.reset();
}

void SuperAgent::_touch(SuperTicket& ticket) {
    // Set before _changed(), so that the new revision covers the new time as well.
    ticket.updatedAt = localIsoMicrosNow();
    _changed(ticket);
}

// ---- views

Json SuperAgent::_describe() const {
    qint64 queued = 0;
    qint64 paused = 0;
    for (const auto& ticket : _ticketList) {
        // A comparison adds 1 or 0, so one pass counts both states.
        queued += ticket->status == TicketStatus::queued;
        paused += ticket->status == TicketStatus::paused;
    }
    // "decisions" and the three sizes after it count what was pushed, beyond the 100 entries held,
    // while "persist_errors" stops at 50.
    return {{"ok", true},
            {"initialized", _initialized},
            {"observe", _observe},
            {"running_workers", _running.size()},
            {"max_workers", _maxWorkers},
            {"queued", queued},
            {"paused", paused},
            {"auto_review", _autoReview},
            {"tickets", qint64(_ticketList.size())},
            {"triggers", _triggers.size()},
            {"decisions", _decisions.size()},
            {"clarifications", _clarifications.size()},
            {"options", _options.size()},
            {"decision_log", _decisionLog.size()},
            {"events", _eventCount},
            {"router_context", _routerContext.size()},
            {"persist_errors", _persistErrors.size()},
            {"architecture", architecture()}};
}

Json SuperAgent::_eventsReply() const {
    Json events = Json::array();
    // New lines are added at the back, so walking backwards puts the newest first.
    for (auto it = _recentEvents.crbegin(); it != _recentEvents.crend(); ++it)
        events.push_back(*it);
    return BackendCore::_ok({{"events", std::move(events)}});
}

// An empty filter lets any ticket pass. Status must match the whole name, while the query may be
// found inside any one of six fields: status "queued" with query "im" keeps queued tickets that
// have "im" in, say, their source or goal.
Json SuperAgent::_ticketsReply(const Json& args) const {
    const QString query = textAt(args, "query").trimmed().toLower();
    const QString status = textAt(args, "status").trimmed().toLower();
    Json matching = Json::array();
    for (const auto& ticket : _ticketList) {
        const QString name = statusName(ticket->status);
        if (!status.isEmpty() && name != status)
            continue;
        if (!query.isEmpty()) {
            const QString* fields[] = {&ticket->id,     &ticket->goal, &ticket->source,
                                       &ticket->thread, &name,         &ticket->engine};
            const bool hit = std::any_of(std::begin(fields), std::end(fields), [&query](const QString* field) {
                return field->contains(query, Qt::CaseInsensitive);
            });
            if (!hit)
                continue;
        }
        matching.push_back(ticket->toJson());
    }
    // Counted before the reply is built, since building it moves `matching` away.
    const qint64 filtered = qint64(matching.size());
    return BackendCore::_ok(
        {{"tickets", std::move(matching)}, {"total", qint64(_ticketList.size())}, {"filtered", filtered}});
}

Json SuperAgent::_contextReply(const Json& args) const {
    const QString id = textAt(args, "id");
    // Without an id the reply sums up the tickets; with one it describes that ticket.
    if (id.isEmpty()) {
        qint64 inline_ = 0;
        qint64 spilled = 0;
        for (const auto& ticket : _ticketList) {
            inline_ += ticket->history.size();
            spilled += ticket->spillRefs.size();
        }
        return BackendCore::_ok(
            {{"inline_total", inline_}, {"spill_total", spilled}, {"tickets", qint64(_ticketList.size())}});
    }
    const SuperTicket* ticket = _find(id);
    if (!ticket)
        return BackendCore::_err(QStringLiteral("工单不存在"));
    const Json json = ticket->toJson();
    return BackendCore::_ok({{"ticket", u8(id)},
                             {"inline", ticket->history.size()},
                             {"summary_chars", ticket->contextSummary.size()},
                             {"spill_refs", json["spill_refs"]},
                             {"summary", u8(ticket->contextSummary)}});
}

// Lists the reviews in ticket order and hands them out from the end: with r1 and r2 on the first
// ticket and r3 on the second, a limit of 2 gives r3, r2. A limit of 0 gives an empty list.
Json SuperAgent::_reviewsReply(qsizetype limit) const {
    Json all = Json::array();
    for (const auto& ticket : _ticketList) {
        for (const Json& review : ticket->reviews) {
            Json entry = {{"ticket", u8(ticket->id)}};
            for (const auto& [key, value] : review.items())
                entry[key] = value;
            all.push_back(std::move(entry));
        }
    }
    Json newest = Json::array();
    for (auto it = all.rbegin(); it != all.rend() && qsizetype(newest.size()) < limit; ++it)
        newest.push_back(std::move(*it));
    return BackendCore::_ok({{"reviews", std::move(newest)}});
}

// The handlers capture `this`, which is sound because the table is a member and is not used after
// the object. Views answer at once through replyNow(); actions that write return their own task.
void SuperAgent::_fillActions() {
    _actions.on({"describe", "status"}, [this](Json) { return replyNow(_describe()); })
        .on("sources",
            [this](Json) {
                Json sources = Json::array();
                for (const SourceState& source : _sources)
                    sources.push_back(source.toJson());
                return replyNow(BackendCore::_ok({{"sources", std::move(sources)}}));
            })
        .on("triggers",
            [this](Json) {
                Json triggers = Json::array();
                // The index is signed, so an empty list starts at -1 and the loop does not run.
                for (qsizetype i = _triggers.size() - 1; i >= 0 && triggers.size() < 50; --i)
                    triggers.push_back(_triggers[i].toJson());
                return replyNow(BackendCore::_ok({{"triggers", std::move(triggers)}}));
            })
        .on("decisions",
            [this](Json) { return replyNow(BackendCore::_ok({{"decisions", _decisions.newestFirst(100)}})); })
        .on("events", [this](Json) { return replyNow(_eventsReply()); })
        .on("router_context",
            [this](Json) { return replyNow(BackendCore::_ok({{"context", toJsonArray(_routerContext)}})); })
        .on("rules", [this](Json) { return replyNow(BackendCore::_ok({{"rules", _rules}})); })
        .on("tickets", [this](Json args) { return replyNow(_ticketsReply(args)); })
        .on("ticket",
            [this](Json args) {
                const SuperTicket* ticket = _find(textAt(args, "id"));
                return replyNow(ticket ? BackendCore::_ok({{"ticket", ticket->toJson()}})
                                       : BackendCore::_err(QStringLiteral("工单不存在")));
            })
        .on("context", [this](Json args) { return replyNow(_contextReply(args)); })
        .on("reviews", [this](Json) { return replyNow(_reviewsReply()); })
        .on("set_observe", [this](Json args) { return _setObserve(std::move(args)); })
        .on("set_policy", [this](Json args) { return _setPolicy(std::move(args)); })
        .on("watchdog", [this](Json) { return _scanWatchdog(); });
    _fillTicketActions();
    _fillAdmissionActions();
    _fillAidActions();
}

// Anything but true in "value", its absence included, switches observing off. A failed write does
// not change the reply: the setting holds in memory and is marked for a retry.
QCoro::Task<Json> SuperAgent::_setObserve(Json args) {
    _observe = isTrueAt(args, "value");
    co_await _persistConfig();
    _log(QStringLiteral("super.config"), {{"observe", _observe}});
    co_return BackendCore::_ok({{"observe", _observe}});
}

// Changes the settings that the arguments name and leaves the others as they are. The reply
// reports the values now in force, which can differ from those asked for because of the ranges.
QCoro::Task<Json> SuperAgent::_setPolicy(Json args) {
    if (const auto workers = numbers::clampedArg(args, "max_workers", 1, 16))
        _maxWorkers = *workers;
    if (const auto steps = numbers::clampedArg(args, "default_max_steps", 1, 20))
        _defaultMaxSteps = *steps;
    const Json rules = valueAt(args, "rules");
    // The object replaces the old rules entirely; a key it leaves out is not carried over from
    // them.
    if (rules.is_object())
        _rules = rules;
    // Asks for presence first: isTrueAt() alone would turn reviews off whenever the argument is
    // left out.
    if (args.is_object() && args.contains("auto_review"))
        _autoReview = isTrueAt(args, "auto_review");
    co_await _persistConfig();
    _log(QStringLiteral("super.config"),
         {{"max_workers", _maxWorkers}, {"max_steps", _defaultMaxSteps}, {"auto_review", _autoReview}});
    co_return BackendCore::_ok({{"observe", _observe},
                               {"max_workers", _maxWorkers},
                               {"default_max_steps", _defaultMaxSteps},
                               {"auto_review", _autoReview},
                               {"rules", _rules}});
}

}  // namespace pavlune
