// Tickets: direct creation, sub-tickets, the queue and the actions that move a ticket between states.
#include <QDateTime>

#include <algorithm>
#include <limits>
#include <optional>

#include "harness/core/backend_core.h"
#include "harness/core/json_room.h"
#include "harness/core/owner_gone.h"
#include "harness/core/time_util.h"
#include "harness/super_agent/super_agent.h"

namespace pavlune {

namespace {

// Creates tickets and moves them between states. The actions share one pattern: find the ticket,
// refuse what does not fit, change it in memory, write with `_persistTickets`, and check that the
// coordinator still exists before using it again. Changes are made before the first wait, so other
// work running during the write already sees them. Queued tickets are started by `_drainQueue`
// while `_running` is below `_maxWorkers`; `_spawnSubagent` starts its worker directly. Replies
// read the ticket after these steps, so the status shown may already differ from the one the
// action set.
const QString kLocked = QStringLiteral("（不可自我扩张）");

Json ok(const Json& extra) {
    return BackendCore::_ok(extra);
}

Json refused(const QString& message) {
    return BackendCore::_err(message);
}

Json notFound() {
    return refused(QStringLiteral("工单不存在"));
}

// An absent text becomes JSON null, which a client can tell apart from an empty string.
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(u8(*text)) : Json(nullptr);
}

}  // namespace

// Returns a reference to a shared order that changes as tickets change, so a caller that starts
// workers while walking it must copy it first, as `_drainQueue` does.
const std::vector<SuperTicket*>& SuperAgent::_queuedInOrder() {
    return _queueOrder.of(_ticketList, _listGeneration);
}

// Builds a ticket from a request, adds it and writes it out, but does not start it;
// `_createDirect` drains the queue afterwards. The returned pointer is not owned by the caller:
// the ticket belongs to the coordinator's list.
QCoro::Task<SuperTicket*> SuperAgent::_createTicketDirect(DirectTicket request) {
    Mandate mandate;
    // Defaults go in first and each usable field of the request then replaces its own default, so
    // a partial mandate such as {"max_steps": 3} keeps the default deadline and scope.
    mandate.maxSteps = _defaultMaxSteps;
    mandate.deadlineSeconds = _defaultDeadlineSeconds;
    // For source "manual" this gives "source=manual;kind=direct（不可自我扩张）". A scope from the request
    // gets the same ending below, so the note is there in both cases.
    mandate.scope = QStringLiteral("source=") + request.source + QStringLiteral(";kind=direct") + kLocked;
    if (request.mandate) {
        const Json& given = *request.mandate;
        // The request can set at most 20 steps here and, below, a deadline of at most 86400
        // seconds, which is one day.
        if (const auto steps = numbers::clampedArg(given, "max_steps", 1, 20))
            mandate.maxSteps = *steps;
        if (const auto seconds = numbers::clampedArg(given, "deadline_seconds", 1, 86400))
            mandate.deadlineSeconds = *seconds;
        const QString scope = textAt(given, "scope");
        if (!scope.isEmpty())
            mandate.scope = scope + kLocked;
        const Json tools = valueAt(given, "allowed_tools");
        // Anything but an array leaves the mandate's initial tools as they are.
        if (tools.is_array()) {
            QStringList allowed;
            for (const Json& tool : tools) {
                const QString name = textOf(tool);
                // Empty names are skipped: ["", "shell"] gives "shell" alone.
                if (!name.isEmpty())
                    allowed << name;
            }
            // An array with no usable name falls back to "chat", so a ticket never gets an empty
            // tool list from its request.
            mandate.allowedTools = allowed.isEmpty() ? QStringList{QStringLiteral("chat")} : allowed;
        }
    }
    auto ticket = std::make_unique<SuperTicket>();
    ticket->id = QStringLiteral("ticket-") + QString::number(_next());
    ticket->goal = request.goal;
    ticket->source = request.source;
    // Needs the id set above: without a thread in the request, ticket-7 gets the thread
    // "direct-ticket-7".
    ticket->thread = request.thread.isEmpty() ? QStringLiteral("direct-") + ticket->id : request.thread;
    // The final word on the range: `_createDirect` lets any number through, so a request of 42 is
    // stored as 9 and one of -3 as 0.
    ticket->priority = std::clamp<qint64>(request.priority, 0, 9);
    ticket->notBefore = request.notBefore;
    ticket->mandate = mandate;
    // Both times come from one clock reading, so a new ticket shows them equal. `_impact` uses the
    // creation time to order tickets of equal priority.
    ticket->createdAt = ticket->updatedAt = localIsoMicrosNow();
    ticket->history << QStringLiteral("[快捷建任务·") + request.source + QStringLiteral("] ") + request.goal;
    ticket->riskNotes = request.riskHints;
    ticket->clarifications = request.clarifications;
    ticket->workerSession = QStringLiteral("worker-") + ticket->id;
    ticket->workDir = QStringLiteral("sandbox/super_agent/") + ticket->id;
    // `ticket` is empty after the move, so all later access goes through `added`.
    SuperTicket& added = _add(std::move(ticket));
    const QString id = added.id;
    // The watch is taken before the wait, and the check after it must come before `_log` and
    // `added`, which belong to the coordinator.
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.created_direct"),
         {{"ticket", u8(id)}, {"source", u8(added.source)}, {"max_steps", added.mandate.maxSteps}});
    co_return &added;
}

// Keeps four known keys and only where text remains after trimming: {"name": " A ", "audience":
// "", "x": 1} becomes {"name": "A"}. Anything but an object gives an empty persona.
Json SuperAgent::_sanitizePersona(const Json& value) {
    Json persona = Json::object();
    if (!value.is_object())
        return persona;
    for (const char* key : {"name", "identity", "personality", "audience"}) {
        const QString text = textAt(value, key).trimmed();
        if (!text.isEmpty())
            persona[key] = u8(text);
    }
    return persona;
}

// Derives a child ticket from an existing one. The parameters are taken by value because the
// coroutine still needs them after its wait.
QCoro::Task<Json> SuperAgent::_spawnSubagent(QString parentId, QString goal, std::optional<Json> persona,
                                             QString role) {
    const SuperTicket* parent = _find(parentId);
    if (!parent)
        co_return refused(QStringLiteral("父工单不存在"));
    if (goal.trimmed().isEmpty())
        co_return refused(QStringLiteral("子任务目标为空"));
    auto ticket = std::make_unique<SuperTicket>();
    ticket->id = QStringLiteral("ticket-") + QString::number(_next());
    ticket->goal = goal;
    // A copy of the parent's mandate, so the child gets the same tools and deadline, and later
    // changes to either mandate do not reach the other.
    ticket->mandate = parent->mandate;
    ticket->mandate.scope = parent->mandate.scope + QStringLiteral(" / subagent（沿用不扩张）");
    // Each generation gets one step less, down to a floor of 1: a parent with 3 steps gives a
    // child 2, a grandchild 1 and a great-grandchild 1.
    ticket->mandate.maxSteps = parent->mandate.maxSteps <= 1 ? 1 : parent->mandate.maxSteps - 1;
    ticket->priority = parent->priority;
    ticket->source = parent->source;
    ticket->thread = parent->thread;
    ticket->parent = parentId;
    ticket->createdAt = ticket->updatedAt = localIsoMicrosNow();
    ticket->persona = _sanitizePersona(persona.value_or(Json()));
    ticket->role = role.trimmed();
    // Notes and clarifications are copied as they stand at this moment; what the parent gathers
    // later does not reach the child.
    ticket->riskNotes = parent->riskNotes;
    ticket->clarifications = parent->clarifications;
    ticket->workerSession = QStringLiteral("worker-") + ticket->id;
    ticket->workDir = QStringLiteral("sandbox/super_agent/") + ticket->id;
    ticket->history << QStringLiteral("[子任务·由 ") + parentId + QStringLiteral(" 派生] ") + goal;
    if (!ticket->role.isEmpty())
        ticket->history << QStringLiteral("[角色] ") + ticket->role;
    SuperTicket& added = _add(std::move(ticket));
    const QString id = added.id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    // Only the names of the persona fields go into the log, not their texts.
    Json keys = Json::array();
    for (const auto& [key, value] : added.persona.items())
        keys.push_back(key);
    _log(QStringLiteral("super.subagent.spawn"),
         {{"parent", u8(parentId)}, {"child", u8(id)}, {"role", u8(added.role)}, {"persona_keys", keys}});
    // Sub-tickets start whatever the number of running workers; the worker has set the ticket
    // running before its first wait.
    _runWorker(id);
    co_return ok({{"ticket", added.toJson()}});
}

// Starts queued tickets in order until the workers are used up or no ticket is due. It has no wait
// of its own, so it runs through in one go.
QCoro::Task<> SuperAgent::_drainQueue() {
    if (_running.size() >= _maxWorkers)
        co_return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Saves walking a long queue when the last walk found nothing that could start yet. The time
    // is in milliseconds since the epoch, and a ticket due exactly now is no longer held.
    if (_queueHeldUntil && *_queueHeldUntil > now)
        co_return;
    // The earliest not_before among the tickets held back; nothing once a ticket is passed over
    // for another reason. A not_before that does not parse never holds a ticket back.
    std::optional<qint64> heldUntil = std::numeric_limits<qint64>::max();
    bool started = false;
    // A copy: starting a worker changes the order.
    const std::vector<SuperTicket*> order = _queuedInOrder();
    // With two held tickets due at 10:05 and 10:20, the walk ends with 10:05 as the next useful
    // time. An empty queue leaves the maximum, so later calls return early until the field is
    // reset.
    for (SuperTicket* candidate : order) {
        // A ticket can be queued again while its earlier worker is still in the set. When that
        // worker ends is unknown, so no wake-up time may be remembered, and the reset holds for
        // the rest of the walk.
        if (_running.contains(candidate->id)) {
            heldUntil.reset();
            continue;
        }
        const std::optional<qint64> at = candidate->notBeforeMs();
        if (at && *at > now) {
            // Stays empty once reset; a later held ticket must not bring a time back.
            if (heldUntil)
                heldUntil = std::min(*heldUntil, *at);
            continue;
        }
        // Joins the running set before its first wait, so this loop never passes max_workers.
        _runWorker(candidate->id);
        started = true;
        if (_running.size() >= _maxWorkers)
            break;
    }
    // A started worker changed its ticket, which dropped what was known.
    if (!started)
        _queueHeldUntil = heldUntil;
}

// Reading the queue also moves it on: the drain here starts tickets whose `not_before` has passed
// since the last call.
QCoro::Task<Json> SuperAgent::_queueReply() {
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _rewriteDirty();
    ensureAlive(watch);
    co_await _drainQueue();
    // Read after the drain, so that `running` and `queued` both describe the state once due
    // tickets were started.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Json running = Json::array();
    for (const QString& id : _running)
        running.push_back(u8(id));
    // Field by field: a braced list would copy the 10,000 entries the queue may hold.
    Json reply = objectWithRoom(4);
    auto& fields = reply.get_ref<Json::object_t&>();
    // Appending to the object's storage does not look for an equal key, so each key must be added
    // only once. The room asked for above matches these four fields.
    fields.emplace_back("ok", true);
    fields.emplace_back("running", std::move(running));
    fields.emplace_back("capacity", _maxWorkers);
    fields.emplace_back("queued", _queueEntries.of(_queuedInOrder(), now));
    co_return reply;
}

// Reads the request, creates the ticket and drains the queue, so a ticket with no waiting time may
// already be running in the reply.
QCoro::Task<Json> SuperAgent::_createDirect(Json args) {
    DirectTicket request;
    request.goal = textAt(args, "goal").trimmed();
    if (request.goal.isEmpty())
        co_return refused(QStringLiteral("目标内容为空"));
    request.source = textAt(args, "source").trimmed();
    if (request.source.isEmpty())
        request.source = QStringLiteral("manual");
    request.thread = textAt(args, "thread").trimmed();
    const Json mandate = valueAt(args, "mandate");
    // A mandate that is not an object is ignored, and the ticket gets the defaults.
    if (mandate.is_object())
        request.mandate = mandate;
    constexpr qint64 whole = std::numeric_limits<qint64>::max();
    // The wide range lets any number pass, as `_createTicketDirect` narrows it to 0 to 9. Without
    // a usable number the priority is 5.
    request.priority = numbers::clampedArg(args, "priority", -whole, whole).value_or(5);
    const QString notBefore = textAt(args, "not_before");
    // Blank text means no waiting time. Other text is stored as given, without a check that it is
    // a date.
    if (!notBefore.trimmed().isEmpty())
        request.notBefore = notBefore;
    request.riskHints = stringList(valueAt(args, "risk_hints"));
    request.clarifications = stringList(valueAt(args, "clarifications"));
    const Lifeline::Watch watch = _lifeline.watch();
    SuperTicket* ticket = co_await _createTicketDirect(std::move(request));
    co_await _drainQueue();
    // The ticket pointer belongs to the coordinator, so this check has to come before the reply
    // reads it.
    ensureAlive(watch);
    co_return ok({{"id", u8(ticket->id)}, {"ticket", ticket->toJson()}});
}

void SuperAgent::_fillTicketActions() {
    _actions.on("queue", [this](Json) { return _queueReply(); })
        .on("create_direct", [this](Json args) { return _createDirect(std::move(args)); })
        .on("subagent",
            [this](Json args) {
                // `args` is read several times here, so it is not moved. A persona that is not an
                // object is passed on as none.
                const Json persona = valueAt(args, "persona");
                return _spawnSubagent(textAt(args, "id"), textAt(args, "goal"),
                                      persona.is_object() ? std::optional<Json>(persona) : std::nullopt,
                                      textAt(args, "role"));
            })
        .on("pause", [this](Json args) { return _pause(std::move(args)); })
        .on("resume", [this](Json args) { return _resume(std::move(args)); })
        .on("defer", [this](Json args) { return _defer(std::move(args)); })
        .on("retry", [this](Json args) { return _retry(std::move(args)); })
        .on("stop", [this](Json args) { return _stop(std::move(args)); })
        .on("batch_stop", [this](Json args) { return _batchStop(std::move(args)); })
        .on("set_priority", [this](Json args) { return _setPriority(std::move(args)); })
        .on("attach", [this](Json args) { return _attach(std::move(args)); })
        .on("revise", [this](Json args) { return _revise(std::move(args)); })
        .on("review", [this](Json args) { return _review(std::move(args)); });
}

// Allows every state but the three finished ones. It changes the ticket only and leaves `_running`
// alone, so a paused ticket can still be in that set; `_revise` checks for this.
QCoro::Task<Json> SuperAgent::_pause(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    const TicketStatus status = ticket->status;
    if (status == TicketStatus::done || status == TicketStatus::failed || status == TicketStatus::stopped)
        co_return refused(QStringLiteral("已结束工单不可暂停（") + statusName(status) + QStringLiteral("）"));
    ticket->status = TicketStatus::paused;
    _touch(*ticket);
    ticket->history << QStringLiteral("[人工暂停] 工单暂停，可在任意时间恢复");
    const QString id = ticket->id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.pause"), {{"ticket", u8(id)}});
    // Reads the status again instead of assuming paused, since it may have changed during the
    // write.
    co_return ok({{"id", u8(id)}, {"status", u8(statusName(ticket->status))}});
}

// Puts a paused or stalled ticket back in the queue, or ends the waiting time of a deferred one.
QCoro::Task<Json> SuperAgent::_resume(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    const TicketStatus status = ticket->status;
    // A queued ticket counts as deferred only if it has a `not_before`; a plain queued one has
    // nothing to resume and is refused.
    const bool deferred = status == TicketStatus::queued && ticket->notBefore;
    if (status != TicketStatus::paused && status != TicketStatus::stalled && !deferred)
        co_return refused(QStringLiteral("仅 paused/stalled 或已延后的 queued 工单可恢复，当前 ") +
                          statusName(status));
    ticket->status = TicketStatus::queued;
    // Without this a deferred ticket would be passed over again by the drain below until its old
    // time came.
    ticket->notBefore.reset();
    ticket->replanned = false;
    _touch(*ticket);
    ticket->history << QStringLiteral("[人工恢复] 重新入队");
    const QString id = ticket->id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.resume"), {{"ticket", u8(id)}});
    co_await _drainQueue();
    co_return ok({{"id", u8(id)}, {"status", u8(statusName(ticket->status))}});
}

// Sets the earliest start and queues the ticket, also from paused or stalled. It does not drain
// the queue, so even with 0 seconds the ticket starts with a later drain.
QCoro::Task<Json> SuperAgent::_defer(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    const TicketStatus status = ticket->status;
    if (status != TicketStatus::queued && status != TicketStatus::paused && status != TicketStatus::stalled)
        co_return refused(QStringLiteral("仅 queued/paused/stalled 工单可延后，运行中请先暂停"));
    // At most 604800 seconds, which is 7 days; without a usable number it is 3600, one hour.
    const qint64 seconds = numbers::clampedArg(args, "seconds", 0, 604800).value_or(3600);
    const QDateTime at = QDateTime::currentDateTime().addSecs(seconds);
    // Local time with no zone mark. A delay of 5400 seconds at 10:00 gives 11:30:00.000 on the
    // same day.
    ticket->notBefore = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    ticket->status = TicketStatus::queued;
    _touch(*ticket);
    ticket->history << QStringLiteral("[人工延后] ") + QString::number(seconds) + QStringLiteral(" 秒后（") +
                           at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("）再调度");
    const QString id = ticket->id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.defer"), {{"ticket", u8(id)}, {"seconds", seconds}});
    co_return ok({{"id", u8(id)},
                  {"not_before", optionalText(ticket->notBefore)},
                  {"status", u8(statusName(ticket->status))}});
}

// Requeues a ticket that failed, stalled or was stopped. Paused tickets are refused here and go
// through `_resume`.
QCoro::Task<Json> SuperAgent::_retry(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    // Kept because the status is overwritten below, while the history and the log still name the
    // old state.
    const TicketStatus from = ticket->status;
    if (from != TicketStatus::failed && from != TicketStatus::stalled && from != TicketStatus::stopped)
        co_return refused(QStringLiteral("仅 failed/stalled/stopped 工单可重试，当前状态 ") + statusName(from));
    ticket->status = TicketStatus::queued;
    ticket->replanned = false;
    _touch(*ticket);
    ticket->history << QStringLiteral("[人工重试] 由 ") + statusName(from) + QStringLiteral(" 重置为 queued 重新入队");
    const QString id = ticket->id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.retry"), {{"ticket", u8(id)}, {"from", u8(statusName(from))}});
    co_await _drainQueue();
    co_return ok({{"id", u8(id)}, {"status", u8(statusName(ticket->status))}, {"ticket", ticket->toJson()}});
}

// Has no state check, so stopping a ticket that is already stopped or finished also succeeds and
// sets it to stopped.
QCoro::Task<Json> SuperAgent::_stop(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    ticket->status = TicketStatus::stopped;
    _touch(*ticket);
    const QString id = ticket->id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.stop"), {{"ticket", u8(id)}});
    co_return ok({{"status", "stopped"}});
}

// Stops several tickets with a single write at the end. An unknown id gives a failed entry and
// does not hold up the rest.
QCoro::Task<Json> SuperAgent::_batchStop(Json args) {
    const Json ids = valueAt(args, "ids");
    if (!ids.is_array())
        co_return refused(QStringLiteral("ids 必须为列表"));
    Json results = Json::array();
    qint64 succeeded = 0;
    for (const Json& item : ids) {
        const QString id = textOf(item);
        SuperTicket* ticket = _find(id);
        if (!ticket) {
            results.push_back({{"id", u8(id)}, {"ok", false}, {"error", "工单不存在"}});
            continue;
        }
        ticket->status = TicketStatus::stopped;
        _touch(*ticket);
        // Counts entries, not distinct tickets: for ids ticket-1, ticket-1 and an unknown one the
        // result is 2 succeeded, 1 failed and `all_ok` false.
        ++succeeded;
        results.push_back({{"id", u8(id)}, {"ok", true}, {"status", "stopped"}});
        _log(QStringLiteral("super.ticket.stop"), {{"ticket", u8(id)}});
    }
    // Nothing is written when no ticket changed. After this wait only local values are used, which
    // is why no liveness check follows. An empty list ends with `all_ok` true.
    if (succeeded > 0)
        co_await _persistTickets();
    const qint64 failed = qint64(results.size()) - succeeded;
    co_return ok({{"succeeded", succeeded}, {"failed", failed}, {"all_ok", failed == 0}, {"results", results}});
}

// Estimates when a ticket will get its turn, and sets `position` whatever the ticket's state. For
// priority 5 created at 10:00, queued tickets with priority 7, with 5 from 09:00, with 5 from
// 11:00 and with 3 give 2 ahead and position 3.
Json SuperAgent::_impact(const SuperTicket& ticket, qint64* position) const {
    qint64 ahead = 0;
    for (const auto& other : _ticketList) {
        // The ticket itself is left out, so its own state does not affect the count.
        if (other.get() == &ticket || other->status != TicketStatus::queued)
            continue;
        if (other->priority > ticket.priority ||
            (other->priority == ticket.priority && other->createdAt < ticket.createdAt))
            ++ahead;
    }
    *position = ahead + 1;
    if (ticket.status == TicketStatus::running)
        return "运行中的工单不改步数，仅影响后续调度";
    const qint64 running = _running.size();
    const QString load = QString::number(running) + '/' + QString::number(_maxWorkers);
    // With 2 ahead and 1 running, a maximum of 4 workers gives 3 < 4 and the next round; a maximum
    // of 3 means waiting. Tickets ahead count even if their `not_before` has not come.
    if (ahead + running < _maxWorkers)
        return u8(QStringLiteral("预计下一轮调度即可开始（前方 ") + QString::number(ahead) +
                  QStringLiteral(" 个，并发 ") + load + QStringLiteral("）"));
    return u8(QStringLiteral("需等待前面 ") + QString::number(ahead) + QStringLiteral(" 个工单完成，当前并发 ") +
              load);
}

// Changes the priority in any state and answers with the expected effect on the queue.
QCoro::Task<Json> SuperAgent::_setPriority(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    const auto priority = numbers::clampedArg(args, "priority", 0, 9);
    if (!priority)
        co_return refused(QStringLiteral("priority 必须为 0-9 的数字"));
    const qint64 before = ticket->priority;
    ticket->priority = *priority;
    _touch(*ticket);
    const QString id = ticket->id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.priority"), {{"ticket", u8(id)}, {"before", before}, {"after", *priority}});
    qint64 position = 0;
    // Worked out before the drain, so position and text describe the queue as the change left it.
    // The drain may then start this very ticket, which `ticket` in the reply would show.
    Json impact = _impact(*ticket, &position);
    co_await _drainQueue();
    co_return ok({{"id", u8(id)},
                  {"priority", ticket->priority},
                  {"queue_position", position},
                  {"impact", std::move(impact)},
                  {"ticket", ticket->toJson()}});
}

// Adds a note to the ticket's history and leaves its status alone, so no drain follows.
QCoro::Task<Json> SuperAgent::_attach(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    const QString text = textAt(args, "text").trimmed();
    if (!ticket || text.isEmpty())
        co_return refused(QStringLiteral("工单不存在或跟进内容为空"));
    ticket->history << QStringLiteral("[人工跟进] ") + text;
    _touch(*ticket);
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    co_return ok({{"history", ticket->history.size()}});
}

// Adds feedback to a ticket that is not being worked on and, unless told otherwise, queues it
// again. Finished and stopped tickets are accepted as well.
QCoro::Task<Json> SuperAgent::_revise(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    const Json feedbackValue = valueAt(args, "feedback");
    // `text` is used only when `feedback` is null; a blank `feedback` is refused even if `text` is
    // filled.
    const QString feedback =
        (feedbackValue.is_null() ? textAt(args, "text") : textOf(feedbackValue)).trimmed();
    if (feedback.isEmpty())
        co_return refused(QStringLiteral("反馈内容为空"));
    // Both tests are needed: a ticket paused during its run no longer has the running status, but
    // its worker may still be in `_running`.
    if (ticket->status == TicketStatus::running || _running.contains(ticket->id))
        co_return refused(QStringLiteral("运行中的工单不可修订入队（避免破坏步数账本），请先暂停"));
    const Json requeueValue = valueAt(args, "requeue");
    // Only an explicit boolean false turns requeueing off; a missing value, 0 or the text "false"
    // all requeue.
    const bool requeue = !(requeueValue.is_boolean() && !requeueValue.get<bool>());
    ticket->history << QStringLiteral("[人工修订] ") + feedback;
    // Added to the existing notes, so repeated revisions pile up instead of replacing each other.
    ticket->riskNotes << stringList(valueAt(args, "risk_hints"));
    ticket->clarifications << stringList(valueAt(args, "clarifications"));
    _touch(*ticket);
    if (requeue) {
        ticket->status = TicketStatus::queued;
        // An old waiting time would otherwise keep the revised ticket from starting in the drain
        // below.
        ticket->notBefore.reset();
        ticket->replanned = false;
        ticket->history << QStringLiteral("[人工修订入队] 重置为 queued，保留既有步数账本");
    }
    const QString id = ticket->id;
    const Lifeline::Watch watch = _lifeline.watch();
    co_await _persistTickets();
    ensureAlive(watch);
    _log(QStringLiteral("super.ticket.revise"), {{"ticket", u8(id)}, {"requeued", requeue}});
    if (requeue)
        co_await _drainQueue();
    co_return ok({{"id", u8(id)},
                  {"status", u8(statusName(ticket->status))},
                  {"requeued", requeue},
                  {"ticket", ticket->toJson()}});
}

QCoro::Task<Json> SuperAgent::_review(Json args) {
    SuperTicket* ticket = _find(textAt(args, "id"));
    if (!ticket)
        co_return notFound();
    // Only the lookup happens here; the reply of `_reviewTicket` is passed on unchanged.
    co_return co_await _reviewTicket(ticket, false);
}

}  // namespace pavlune
