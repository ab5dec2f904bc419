// Ticket workers: the bounded step loop over the chat turn, history compaction, the watchdog and the
// stage review.
#include <QDateTime>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/text_cut.h"
#include "harness/core/time_util.h"
#include "harness/super_agent/json_in_text.h"
#include "harness/super_agent/super_agent.h"

namespace pavlune {

namespace {

// Drives a ticket through chat turns until its mandate's step count is used up, it is stopped,
// paused or failed, or it keeps repeating itself. Each turn builds a prompt from the ticket,
// appends the reply to its history, folds old history into a summary and saves the tickets.
// Repeated replies, an overrun deadline and a review that finds drift share one escalation: the
// first sets the ticket's replanned flag, and a later repeat or overrun fails the ticket. The
// ticket's status is the shared signal between these coroutines, so it is read again after waits.
// Since the object or the ticket can disappear during a wait, the lifeline is tested before
// members are used again.
constexpr qsizetype kHistoryKept = 14;
// The gap to kHistoryKept spaces compaction out: the 19th entry triggers it, 14 stay, and the next
// one comes five entries later instead of on every step.
constexpr qsizetype kHistoryLimit = 18;
constexpr qsizetype kSpillLineLimit = 180;
constexpr qsizetype kSummaryLimit = 4000;
// Smaller than kSummaryLimit: the ticket may hold 4000 characters of summary, while a worker
// prompt carries only the newest 1600.
constexpr qsizetype kPromptSummary = 1600;
constexpr qsizetype kPromptHistory = 12;
constexpr qsizetype kPromptNotes = 8;
constexpr qsizetype kReviewHistory = 8;
constexpr qsizetype kReviewRaw = 1200;

const QString kRepeated = QStringLiteral("重复输出");
const QString kDrift = QStringLiteral("阶段复盘判定目标偏离");

// Stopped and paused are the states that end the loop at its next check. Stalled is not among
// them, so a ticket that was just re-planned goes on stepping.
bool halted(TicketStatus status) {
    return status == TicketStatus::stopped || status == TicketStatus::paused;
}

QString lastLines(const QStringList& lines, qsizetype count) {
    // The max keeps the start index from going negative: 5 entries with a count of 12 start at 0,
    // 20 entries start at 8. The count is of entries, and one entry may itself span several text
    // lines.
    QString text;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i)
        text += lines[i] + '\n';
    return text;
}

// The object between the first "{" and the last "}" of the reply, keys as text; empty otherwise.
Json detailOf(const QString& reply) {
    const std::optional<QString> braced = outerBraces(reply);
    if (!braced)
        return Json::object();
    const Json parsed = parseJsonOrDiscarded(braced->toUtf8());
    // The review is kept inside the ticket's record, a few levels down: a reply nested to the reader's
    // limit could not be written with it.
    if (!parsed.is_object() || nestsDeeperThan(parsed, kJsonDepthLimit - 8))
        return Json::object();
    return parsed;
}

// A missing key or a value that is not a boolean matches neither true nor false. An absent
// "goal_match" or a string "true" therefore never counts as evidence of drift.
bool isBool(const Json& detail, const char* key, bool value) {
    const Json found = valueAt(detail, key);
    return found.is_boolean() && found.get<bool>() == value;
}

}  // namespace

// Builds the text from the ticket's current state on every step, so notes, clarifications or a
// re-plan request added since the last step reach the next one. Optional sections are left out
// when empty. The step argument counts from zero and is shown from one.
QString SuperAgent::_workerPrompt(const SuperTicket& ticket, qint64 step) {
    const Mandate& mandate = ticket.mandate;
    QString prompt = QStringLiteral("你是 Dedad Azoru 的 Worker，处理一个隔离工单。\n");
    prompt += QStringLiteral("授权范围（Mandate，不可扩张）：") + mandate.scope + QStringLiteral("，最多 ") +
              QString::number(mandate.maxSteps) + QStringLiteral(" 步，允许工具 ") +
              mandate.allowedTools.join(',') + QStringLiteral("。\n");
    prompt += QStringLiteral("请针对目标给出本步真实的分析/处理结果；不要声称已完成未做的事。\n");
    const QString role = ticket.role.trimmed();
    if (!role.isEmpty())
        prompt += QStringLiteral("角色设定：") + role + QStringLiteral("（只在授权范围内行动，不得自行扩张权限）\n");
    QStringList parts;
    const std::pair<const char*, QString> labels[] = {{"name", QStringLiteral("姓名")},
                                                      {"identity", QStringLiteral("身份")},
                                                      {"personality", QStringLiteral("性格")},
                                                      {"audience", QStringLiteral("受众")}};
    for (const auto& [key, label] : labels) {
        const QString value = textAt(ticket.persona, key).trimmed();
        if (!value.isEmpty())
            parts << label + '=' + value;
    }
    if (!parts.isEmpty())
        prompt += QStringLiteral("人格设定：") + parts.join(QStringLiteral("；")) + '\n';
    if (!ticket.riskNotes.isEmpty()) {
        prompt += QStringLiteral("【风险提示】以下风险来自扫描或人工修订，执行时必须规避：\n");
        // Takes the first eight notes in list order, not the latest eight; the clarifications
        // below are cut the same way.
        for (const QString& note : ticket.riskNotes.mid(0, kPromptNotes))
            prompt += QStringLiteral("- ") + note + '\n';
    }
    if (!ticket.clarifications.isEmpty()) {
        prompt += QStringLiteral("【澄清结论】以下条件已确认，不得再脑补假设：\n");
        for (const QString& item : ticket.clarifications.mid(0, kPromptNotes))
            prompt += QStringLiteral("- ") + item + '\n';
    }
    prompt += QStringLiteral("--- 工单上下文（独立 session ") + ticket.workerSession + QStringLiteral("）---\n");
    const QString summary = ticket.contextSummary.trimmed();
    if (!summary.isEmpty()) {
        QStringList refs;
        for (const qint64 ref : ticket.spillRefs)
            refs << QString::number(ref);
        prompt += QStringLiteral("【已归档历史摘要 · Spill refs ") +
                  (refs.isEmpty() ? QStringLiteral("-") : refs.join(',')) + QStringLiteral("】\n");
        // Keeps the tail, because compaction appends the most recently archived entries at the end
        // of the summary.
        prompt += (summary.size() > kPromptSummary ? summary.right(kPromptSummary) : summary) + '\n';
    }
    prompt += lastLines(ticket.history, kPromptHistory);
    prompt += QStringLiteral("--- 第 ") + QString::number(step + 1) + QStringLiteral(" 步 ---\n");
    return prompt;
}

// Moves the oldest entries into the summary and leaves the newest 14 inline. With 19 entries, 5
// are folded; with 18 or fewer nothing changes. It does not save by itself: the worker persists
// the tickets right after calling it.
void SuperAgent::_compactHistory(SuperTicket& ticket) {
    if (ticket.history.size() <= kHistoryLimit)
        return;
    const qsizetype spilled = ticket.history.size() - kHistoryKept;
    QString summary = ticket.contextSummary;
    for (qsizetype i = 0; i < spilled; ++i) {
        QString line = ticket.history[i];
        // Flattening the entry keeps one summary line for each archived entry, even when a reply
        // had several paragraphs.
        line.replace('\n', ' ');
        summary += QStringLiteral("· ") + cutText(line.trimmed(), kSpillLineLimit) + '\n';
    }
    ticket.history.remove(0, spilled);
    // Cutting from the left drops the oldest archive text first, so the summary may begin in the
    // middle of a line.
    ticket.contextSummary = summary.size() > kSummaryLimit ? summary.right(kSummaryLimit) : summary;
    _log(QStringLiteral("super.context.spill"),
         {{"ticket", u8(ticket.id)}, {"spilled", spilled}, {"inline", ticket.history.size()}});
    // _seq is read after the log call above, so the ref is the value it holds once the spill has
    // been logged. The note below quotes the same number.
    ticket.spillRefs << _seq;
    ticket.watchdogNotes << QStringLiteral("上下文归档：") + QString::number(spilled) +
                                QStringLiteral(" 条历史转入 Spill（ref #") + QString::number(_seq) + QStringLiteral("）");
    _changed(ticket);
}

// Returns true when the ticket gets its one re-plan and false when that was already spent and it
// is now failed. The failed branch does not save, so the caller has to persist afterwards. After
// the wait it touches neither the ticket nor a member, which leaves the liveness checks to the
// caller.
QCoro::Task<bool> SuperAgent::_watchdog(SuperTicket* ticket, QString reason) {
    ticket->watchdogNotes << localIsoMicrosNow() + QStringLiteral(" 触发：") + reason;
    _changed(*ticket);
    _log(QStringLiteral("super.watchdog"), {{"ticket", u8(ticket->id)}, {"reason", u8(reason)}});
    if (ticket->replanned) {
        ticket->status = TicketStatus::failed;
        ticket->watchdogNotes << QStringLiteral("已尝试 re-plan 仍无进展，如实标记 failed");
        co_return false;
    }
    ticket->replanned = true;
    ticket->status = TicketStatus::stalled;
    // The request goes into the history because the worker prompt is built from it; that is how
    // the next step learns to try another approach.
    ticket->history << QStringLiteral("[Watchdog re-plan] 检测到") + reason +
                           QStringLiteral("，请换一种思路重新分析目标，给出与上一轮不同的结果。");
    co_await _persistTickets();
    co_return true;
}

// Checks running and stalled tickets against their mandate's deadline, counted from creation and
// not from the start of the run. The first overrun found spends the re-plan; a ticket still over
// time with the re-plan spent is failed. Returns the ids it acted on.
QCoro::Task<Json> SuperAgent::_scanWatchdog() {
    const Lifeline::Watch watch = _lifeline.watch();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Json flagged = Json::array();
    // By position: a ticket created during a wait below joins the end and is looked at too.
    for (size_t i = 0; i < _ticketList.size(); ++i) {
        SuperTicket* ticket = _ticketList[i].get();
        if (ticket->status != TicketStatus::running && ticket->status != TicketStatus::stalled)
            continue;
        const QDateTime created = QDateTime::fromString(ticket->createdAt, Qt::ISODateWithMs);
        // Without a usable creation time no age can be worked out, so the ticket is passed over
        // rather than treated as expired.
        if (!created.isValid() || created.toMSecsSinceEpoch() <= 0)
            continue;
        const double age = double(now - created.toMSecsSinceEpoch()) / 1000.0;
        // An age equal to the deadline still passes: with 600 seconds, 600.0 is left alone and
        // 600.5 is flagged.
        if (age <= double(ticket->mandate.deadlineSeconds))
            continue;
        if (!ticket->replanned) {
            co_await _watchdog(ticket, QStringLiteral("超过 Mandate 时限 ") +
                                           QString::number(ticket->mandate.deadlineSeconds) + 's');
            if (!watch.alive())
                co_return BackendCore::_err(QStringLiteral("后端已关闭"));
        } else {
            ticket->status = TicketStatus::failed;
            ticket->watchdogNotes << QStringLiteral("超过时限且已 re-plan，如实标记 failed");
            _changed(*ticket);
        }
        flagged.push_back(u8(ticket->id));
    }
    co_await _persistTickets();
    co_return BackendCore::_ok({{"flagged", std::move(flagged)}});
}

// Runs one ticket from start to close. The id is taken by value because the coroutine needs it
// after its waits, when a caller's string could be gone. An unknown id, or one already in
// _running, returns at once without touching anything.
QCoro::Task<> SuperAgent::_runWorker(QString id) {
    SuperTicket* ticket = _find(id);
    if (!ticket || _running.contains(id))
        co_return;
    const Lifeline::Watch watch = _lifeline.watch();
    // Inserted before the first wait, so a second call for the same ticket that arrives during
    // that wait is turned away above.
    _running.insert(id);
    ticket->status = TicketStatus::running;
    _touch(*ticket);
    try {
        co_await _persistTickets();
        // The order matters: _ticketGone is a member call, so it may run only once the lifeline
        // has shown that the object still exists. The same pair follows the later waits in the
        // loop.
        if (!watch.alive() || _ticketGone(id, ticket))
            co_return;
        _log(QStringLiteral("super.worker.start"), {{"ticket", u8(id)}});
        const qint64 maxSteps = ticket->mandate.maxSteps;
        const bool mayChat = ticket->mandate.allowedTools.contains(QStringLiteral("chat"));
        // Counting starts afresh in each run, and ticket->steps is overwritten from this counter
        // rather than added to.
        qint64 step = 0;
        QString previous;
        qint64 repeats = 0;
        while (step < maxSteps) {
            // Tested before each chat turn, so a stop or pause that arrives during a turn lets
            // that reply be recorded and then ends the loop here.
            if (halted(ticket->status))
                break;
            if (!mayChat) {
                ticket->watchdogNotes << QStringLiteral("Mandate 拒绝：chat 不在允许工具内");
                ticket->status = TicketStatus::failed;
                _changed(*ticket);
                break;
            }
            const Json payload = {{"text", u8(_workerPrompt(*ticket, step))},
                                  {"session_id", u8(ticket->workerSession)}};
            std::optional<Json> answer;
            QString failure;
            try {
                answer = co_await _chat(payload);
            } catch (...) {
                // Only the text is kept here. The ticket is marked failed further down, after the
                // check that it still exists.
                failure = currentErrorText();
            }
            if (!watch.alive() || _ticketGone(id, ticket))
                co_return;
            if (!answer) {
                ticket->watchdogNotes << QStringLiteral("推理异常：") + failure;
                ticket->status = TicketStatus::failed;
                _changed(*ticket);
                break;
            }
            const QString reply = replyTextOf(*answer);
            ticket->engine = textAt(*answer, "engine");
            ticket->steps = ++step;
            ticket->history << QStringLiteral("[step ") + QString::number(step) + QStringLiteral("·") +
                                   ticket->engine + QStringLiteral("] ") + reply;
            ticket->result = reply;
            _touch(*ticket);
            // Runs after the new entry is appended and before the save, so the stored ticket
            // already has the trimmed history. The full reply also stays in ticket->result.
            _compactHistory(*ticket);
            _log(QStringLiteral("super.worker.step"), {{"ticket", u8(id)},
                                                       {"step", ticket->steps},
                                                       {"engine", u8(ticket->engine)},
                                                       {"inline_history", ticket->history.size()},
                                                       {"spill_refs", ticket->spillRefs.size()}});
            co_await _persistTickets();
            if (!watch.alive() || _ticketGone(id, ticket))
                co_return;
            // Blank replies never count as repeats, which also covers the first step, where
            // previous is still empty. For replies A, A, A: step 1 gives 0 repeats, step 2 gives 1
            // and spends the re-plan, step 3 gives 2 and fails the ticket. If the re-plan was
            // spent earlier, the first repeat already fails it.
            const bool repeated = !reply.trimmed().isEmpty() && reply.trimmed() == previous.trimmed();
            repeats = repeated ? repeats + 1 : 0;
            // A stop or pause that came in during this step wins over the watchdog: the user's
            // decision is not turned into stalled or failed by a reply it arrived too late to stop.
            if (repeats > 0 && !halted(ticket->status)) {
                const bool goOn = co_await _watchdog(ticket, kRepeated);
                if (!watch.alive() || _ticketGone(id, ticket))
                    co_return;
                if (!goOn)
                    break;
            }
            previous = reply;
        }
        // A single step is not reviewed automatically. A drift verdict can turn the status to
        // stalled, and then the close below does not mark the ticket done.
        if (_autoReview && ticket->status == TicketStatus::running && ticket->steps > 1) {
            co_await _reviewTicket(ticket, true);
            if (!watch.alive() || _ticketGone(id, ticket))
                co_return;
        }
    } catch (...) {
        // Whatever broke the loop or the review, the run still closes below.
        if (!watch.alive() || _ticketGone(id, ticket))
            co_return;
    }
    // Only a ticket still running becomes done; stopped, paused, failed and stalled are kept as
    // they are.
    if (ticket->status == TicketStatus::running) {
        ticket->status = TicketStatus::done;
        _touch(*ticket);
    }
    // Taken out before the queue is drained, so this ticket no longer counts as running when
    // _drainQueue is called.
    _running.remove(id);
    co_await _persistTickets();
    if (!watch.alive())
        co_return;
    _log(QStringLiteral("super.worker.end"), {{"ticket", u8(id)},
                                              {"status", u8(statusName(ticket->status))},
                                              {"steps", ticket->steps},
                                              {"engine", u8(ticket->engine)}});
    co_await _drainQueue();
}

// Asks the chat for a JSON verdict on the ticket, stores it in ticket->reviews and, on drift,
// hands over to the watchdog. A failed chat call does not end the review: the error becomes the
// reply and goes through the same steps.
QCoro::Task<Json> SuperAgent::_reviewTicket(SuperTicket* ticket, bool automatic) {
    const Lifeline::Watch watch = _lifeline.watch();
    QString prompt = QStringLiteral("你是 Dedad Azoru 的阶段复盘器，只输出一个 JSON 对象，不要解释。\n");
    prompt += QStringLiteral("目标：") + ticket->goal + '\n';
    prompt += QStringLiteral("授权范围：") + ticket->mandate.scope + '\n';
    prompt += QStringLiteral("已执行 ") + QString::number(ticket->steps) + QStringLiteral(" 步，最近结果：") +
              ticket->result + '\n';
    if (!ticket->contextSummary.trimmed().isEmpty())
        prompt += QStringLiteral("历史摘要：") + ticket->contextSummary.trimmed() + '\n';
    prompt += lastLines(ticket->history, kReviewHistory);
    prompt += QStringLiteral("JSON 字段：goal_match(bool), drift(bool), constraint_violation(bool), "
                             "errors(string[]), better_path(string), confidence(0-1)。\n");
    // The suffix gives the review its own session id, apart from the one the worker's steps use.
    const Json payload = {{"text", u8(prompt)}, {"session_id", u8(ticket->workerSession + QStringLiteral("-review"))}};
    Json reply;
    try {
        reply = co_await _chat(payload);
    } catch (...) {
        reply = BackendCore::_err(currentErrorText());
    }
    if (!watch.alive())
        co_return BackendCore::_err(QStringLiteral("后端已关闭"));
    const QString engine = textAt(reply, "engine");
    const QString text = replyTextOf(reply);
    const Json detail = detailOf(text);
    // An empty object counts as unstructured as well, since detailOf returns one for a reply it
    // cannot use.
    const bool structured = !detail.empty();
    // One signal is enough: drift false with goal_match false is still drift. An object with none
    // of the three fields, such as one holding only a confidence, gives "ok".
    const bool drifted = isBool(detail, "drift", true) || isBool(detail, "goal_match", false) ||
                         isBool(detail, "constraint_violation", true);
    const QString verdict = !structured ? QStringLiteral("unstructured")
                            : drifted   ? QStringLiteral("drift")
                                        : QStringLiteral("ok");
    const Json review = {{"ts", u8(localIsoMicrosNow())},
                         {"automatic", automatic},
                         {"engine", u8(engine)},
                         {"structured", structured},
                         {"verdict", u8(verdict)},
                         {"detail", detail},
                         {"raw", u8(cutText(text, kReviewRaw))},
                         {"step", ticket->steps}};
    ticket->reviews.push_back(review);
    _changed(*ticket);
    _log(QStringLiteral("super.ticket.review"),
         {{"ticket", u8(ticket->id)}, {"verdict", u8(verdict)}, {"automatic", automatic}});
    // Once the re-plan is spent, a drift verdict is only recorded, so a review by itself does not
    // move a ticket to failed.
    if (verdict == QStringLiteral("drift") && !ticket->replanned) {
        co_await _watchdog(ticket, kDrift);
        if (!watch.alive())
            co_return BackendCore::_err(QStringLiteral("后端已关闭"));
    }
    co_await _persistTickets();
    if (!watch.alive())
        co_return BackendCore::_err(QStringLiteral("后端已关闭"));
    // Status and replanned are read after the watchdog ran, so a drift that has just triggered the
    // re-plan shows in the answer.
    co_return BackendCore::_ok({{"review", review},
                                {"ticket_status", u8(statusName(ticket->status))},
                                {"replanned", ticket->replanned}});
}

}  // namespace pavlune
