// Planning aids: clarification, the goal behind an instruction, route options and the decision log.
// Each model aid sends one fixed prompt, keeps only the fields it knows from the reply and says
// plainly when no real model answered.
#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/core/text_cut.h"
#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"
#include "harness/super_agent/json_in_text.h"
#include "harness/super_agent/super_agent.h"

namespace pavlune {

namespace {

// Turns a goal into planning records. `_clarify`, `_implicitGoal` and `_optionsAction` take the
// same path: refuse an empty goal, build the prompt, ask through `_chatFor`, parse with
// `_parseJsonObject`, store with `_appendRecord`, then push to an in-memory list. The store comes
// before the push because a successful insert adds the `id` to the record. A failed chat or insert
// does not fail the action: it shows as `degraded` or as a line in `_persistErrors`.
// `_logDecision` stores and pushes without a model, and `_decisionLogView` reads the lists back.
constexpr qsizetype kRawLimit = 1200;
// This limit and `kRawLimit` cut only the stored `raw` copy. Parsing runs on the full reply text,
// so a lower limit shortens what can be read back later but changes no other field.
constexpr qsizetype kOptionsRawLimit = 1600;
// Counts accepted routes, not items looked at. `_optionsAction` also tests its own 2 to 3 range
// for `meets_route_range`, so a change here has to be made there too.
constexpr qsizetype kMaxRoutes = 3;
// The first 50 failures are kept and later ones dropped, so a store that stays down cannot grow
// the list without end.
constexpr qsizetype kPersistErrorLimit = 50;

QString line(const QString& text) {
    return text + '\n';
}

// Rebuilds a route from known keys only, so anything else the model put in the item is dropped and
// all six keys are present whatever the item held.
Json route(const Json& item) {
    // `title` stands in only when `name` is null. A `name` that is an empty string stays empty and
    // does not fall back.
    const Json name = valueAt(item, "name");
    return {{"name", u8((name.is_null() ? textAt(item, "title") : textOf(name)).trimmed())},
            {"benefits", toJsonArray(stringList(valueAt(item, "benefits")))},
            {"costs", toJsonArray(stringList(valueAt(item, "costs")))},
            {"risks", toJsonArray(stringList(valueAt(item, "risks")))},
            {"fit", u8(textAt(item, "fit").trimmed())},
            {"tradeoff", u8(textAt(item, "tradeoff").trimmed())}};
}

Json listOf(const Json& parsed, const char* key) {
    return toJsonArray(stringList(valueAt(parsed, key)));
}

std::string trimmedOf(const Json& parsed, const char* key) {
    return u8(textAt(parsed, key).trimmed());
}

}  // namespace

void SuperAgent::_fillAidActions() {
    // `decision_log` is the one action that has its answer at once, so `replyNow` wraps it to fit
    // the task type the others return. The others take `args` by move because their coroutines
    // keep them across waits.
    _actions.on("clarify", [this](Json args) { return _clarify(std::move(args)); })
        .on("implicit_goal", [this](Json args) { return _implicitGoal(std::move(args)); })
        .on("options", [this](Json args) { return _optionsAction(std::move(args)); })
        .on("log_decision", [this](Json args) { return _logDecision(std::move(args)); })
        .on("decision_log", [this](Json args) { return replyNow(_decisionLogView(args)); })
        .on("risk_scan", [this](Json args) { return _riskScan(std::move(args)); });
}

// Throws OwnerGone when this coordinator went away during the call, so that no caller resumes on it.
QCoro::Task<Json> SuperAgent::_chatFor(QString prompt, QString sessionId) {
    // Taken before the wait, while the coordinator surely exists; after the wait even reading
    // `_lifeline` could touch a destroyed object.
    const Lifeline::Watch watch = _lifeline.watch();
    const Json payload = {{"text", u8(prompt)}, {"session_id", u8(sessionId)}};
    Json reply;
    try {
        reply = co_await _chat(payload);
    } catch (...) {
        // A thrown chat error becomes an ordinary reply, so the aids need no error path of their
        // own. `ok` false makes `_engineDegraded` return true, and the engine is reported as
        // `error`.
        reply = Json{{"ok", false}, {"engine", "error"}, {"error", u8(currentErrorText())}};
    }
    // Runs on both paths, after success and after a caught error, since the coordinator may have
    // gone away in either case.
    ensureAlive(watch);
    co_return reply;
}

// Decides from two signs: an explicit `ok` of false, or an engine name that is empty or one of the
// two listed. {"ok": false, "engine": "error"} is degraded by the first sign and {"ok": true} by
// the second, as it names no engine.
bool SuperAgent::_engineDegraded(const Json& reply) {
    const Json ok = valueAt(reply, "ok");
    // A missing or non-boolean `ok` does not count as failure by itself; the engine name then
    // decides.
    if (ok.is_boolean() && !ok.get<bool>())
        return true;
    const QString engine = textAt(reply, "engine");
    return engine.isEmpty() || engine == QLatin1String("builtin-agent-loop") ||
           engine == QLatin1String("remote-failed");
}

// Gives back the first candidate that parses to an object, else an empty object. Callers read
// emptiness as "not structured", so a reply that is literally {} counts as unstructured too.
Json SuperAgent::_parseJsonObject(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return Json::object();
    // The order matters: a fenced block is tried before the whole text, and the span between outer
    // braces is the last resort for JSON wrapped in prose.
    const std::optional<QString> candidates[] = {fencedBlock(trimmed), trimmed, outerBraces(trimmed)};
    for (const std::optional<QString>& candidate : candidates) {
        if (!candidate || candidate->isEmpty())
            continue;
        Json parsed = parseJsonOrDiscarded(candidate->toUtf8());
        // An array or a bare value parses well but is passed over, because the callers look up
        // fields by key.
        if (parsed.is_object())
            return parsed;
    }
    return Json::object();
}

// Stores the record and returns it, with `id` added if the insert succeeded. On failure the caller
// gets the same record without an `id` and carries on, so the in-memory list still receives it.
// Throws when the coordinator went away during the insert.
QCoro::Task<Json> SuperAgent::_appendRecord(QString collection, Json record) {
    const Lifeline::Watch watch = _lifeline.watch();
    try {
        const qint64 id = co_await _store.insert(collection, record);
        record["id"] = id;
    } catch (...) {
        // The text is fetched first, while the caught exception is current. The liveness check
        // must then come before `_persistErrors`, which is a member of the coordinator.
        const QString error = currentErrorText();
        ensureAlive(watch);
        if (_persistErrors.size() < kPersistErrorLimit)
            _persistErrors << collection + QStringLiteral(" 落盘失败：") + error;
    }
    // Covers the success path; the callers push to member lists and log right after this returns,
    // without a check of their own.
    ensureAlive(watch);
    co_return record;
}

// ---- the model aids

namespace {

// The goal and context lines every model aid's prompt shares.
QString goalLines(const QString& goal, const QString& context) {
    QString lines = line(QStringLiteral("目标：") + goal);
    // The context line is left out when there is none, so the model is not shown a label with
    // nothing behind it.
    if (!context.isEmpty())
        lines += line(QStringLiteral("已知上下文：") + context);
    return lines;
}

}  // namespace

// Asks for open questions and missing conditions. An unusable reply still produces a record and an
// `ok` answer, with `structured` false, so a caller has to look at that flag and `degraded` before
// relying on the fields.
QCoro::Task<Json> SuperAgent::_clarify(Json args) {
    const QString goal = textAt(args, "goal").trimmed();
    if (goal.isEmpty())
        co_return BackendCore::_err(QStringLiteral("目标内容为空"));
    const QString prompt =
        line(QStringLiteral("你是 Dedad Azoru 的需求澄清器（clarify），只输出一个 JSON 对象，不要解释。")) +
        line(QStringLiteral("硬性要求：缺失的信息必须写进 questions 或 missing_conditions；禁止脑补假设，"
                            "不得把猜测写成 acceptance_criteria。")) +
        goalLines(goal, textAt(args, "context").trimmed()) +
        line(QStringLiteral("JSON 字段：questions(string[])、implicit_goal(string)、missing_conditions(string[])、"
                            "acceptance_criteria(string[])。"));
    // The session id is a fixed string for each aid, so every clarify call is sent under the same
    // one.
    const Json reply = co_await _chatFor(prompt, QStringLiteral("super-clarify"));
    const QString text = replyTextOf(reply);
    const Json parsed = _parseJsonObject(text);
    const QString engine = textAt(reply, "engine");
    // `structured` and `degraded` are independent: one tells whether an object could be read from
    // the text, the other which engine answered. A degraded engine may still have returned valid
    // JSON.
    const bool structured = !parsed.empty();
    const bool degraded = _engineDegraded(reply);
    Json record = {{"ts", u8(localIsoMicrosNow())},
                   {"goal", u8(goal)},
                   {"engine", u8(engine)},
                   {"degraded", degraded},
                   {"structured", structured},
                   {"questions", listOf(parsed, "questions")},
                   {"implicit_goal", trimmedOf(parsed, "implicit_goal")},
                   {"missing_conditions", listOf(parsed, "missing_conditions")},
                   {"acceptance_criteria", listOf(parsed, "acceptance_criteria")},
                   {"raw", u8(cutText(text, kRawLimit))}};
    // From here on the fields are read from the returned record, since the original was moved into
    // the call.
    record = co_await _appendRecord(QStringLiteral("super_clarifications"), std::move(record));
    _clarifications.push(record);
    _log(QStringLiteral("super.cognitive.clarify"), {{"goal", u8(goal)},
                                                     {"structured", structured},
                                                     {"questions", record["questions"].size()},
                                                     {"engine", u8(engine)}});
    co_return BackendCore::_ok({{"engine", u8(engine)},
                                {"degraded", degraded},
                                {"structured", structured},
                                {"questions", record["questions"]},
                                {"implicit_goal", record["implicit_goal"]},
                                {"missing_conditions", record["missing_conditions"]},
                                {"acceptance_criteria", record["acceptance_criteria"]},
                                {"clarification", record}});
}

// Separates what the user wrote from the goal behind it, with doubtful inferences in
// `confirm_points`.
QCoro::Task<Json> SuperAgent::_implicitGoal(Json args) {
    const QString goal = textAt(args, "goal").trimmed();
    if (goal.isEmpty())
        co_return BackendCore::_err(QStringLiteral("目标内容为空"));
    const QString prompt =
        line(QStringLiteral("你是 Dedad Azoru 的隐性目标分析器（implicit_goal），只输出一个 JSON 对象，不要解释。")) +
        line(QStringLiteral("要求：只依据目标文字与已知上下文；不确定的推断必须放进 confirm_points，禁止把猜测当成事实。")) +
        goalLines(goal, textAt(args, "context").trimmed()) +
        line(QStringLiteral("JSON 字段：surface_instruction(string)、implicit_goal(string)、confirm_points(string[])。"));
    const Json reply = co_await _chatFor(prompt, QStringLiteral("super-implicit"));
    const QString text = replyTextOf(reply);
    const Json parsed = _parseJsonObject(text);
    const QString engine = textAt(reply, "engine");
    const bool structured = !parsed.empty();
    const bool degraded = _engineDegraded(reply);
    // When the model gives no surface instruction the user's own goal takes its place below, so
    // that field is not empty even after a failed chat.
    const QString surface = textAt(parsed, "surface_instruction").trimmed();
    // Shares the `super_decision_log` collection and `_decisionLog` with `_logDecision`; `kind`
    // tells the two sorts of entry apart.
    Json entry = {{"ts", u8(localIsoMicrosNow())},
                  {"kind", "implicit_goal"},
                  {"goal", u8(goal)},
                  {"engine", u8(engine)},
                  {"degraded", degraded},
                  {"structured", structured},
                  {"surface_instruction", u8(surface.isEmpty() ? goal : surface)},
                  {"implicit_goal", trimmedOf(parsed, "implicit_goal")},
                  {"confirm_points", listOf(parsed, "confirm_points")},
                  {"raw", u8(cutText(text, kRawLimit))}};
    entry = co_await _appendRecord(QStringLiteral("super_decision_log"), std::move(entry));
    _decisionLog.push(entry);
    _log(QStringLiteral("super.cognitive.implicit_goal"),
         {{"goal", u8(goal)}, {"structured", structured}, {"engine", u8(engine)}});
    co_return BackendCore::_ok({{"engine", u8(engine)},
                                {"degraded", degraded},
                                {"structured", structured},
                                {"surface_instruction", entry["surface_instruction"]},
                                {"implicit_goal", entry["implicit_goal"]},
                                {"confirm_points", entry["confirm_points"]},
                                {"entry", entry}});
}

// Asks for two or three routes and reports through `meets_route_range` whether that many came
// back. Too few is not an error: one usable route is still stored and returned.
QCoro::Task<Json> SuperAgent::_optionsAction(Json args) {
    const QStringList constraints = stringList(valueAt(args, "constraints"));
    const QString goal = textAt(args, "goal").trimmed();
    if (goal.isEmpty())
        co_return BackendCore::_err(QStringLiteral("目标内容为空"));
    QString prompt = line(QStringLiteral("你是 Dedad Azoru 的路线设计器（options），只输出一个 JSON 对象，不要解释。")) +
                     line(QStringLiteral("请给出 2-3 条互不相同的路线，每条必须包含 benefits/costs/risks/fit/tradeoff。")) +
                     line(QStringLiteral("不得虚构未知事实；信息不足时在 fit 中说明需要补充的条件。")) +
                     goalLines(goal, textAt(args, "context").trimmed());
    if (!constraints.isEmpty())
        prompt += line(QStringLiteral("约束：") + constraints.join(QStringLiteral("；")));
    prompt += line(QStringLiteral("JSON 字段：options[{name、benefits(string[])、costs(string[])、risks(string[])、"
                                  "fit(string)、tradeoff(string)}]、recommendation(string)。"));
    const Json reply = co_await _chatFor(prompt, QStringLiteral("super-options"));
    const QString text = replyTextOf(reply);
    const Json parsed = _parseJsonObject(text);
    const QString engine = textAt(reply, "engine");
    const bool structured = !parsed.empty();
    const bool degraded = _engineDegraded(reply);
    Json routes = Json::array();
    const Json given = valueAt(parsed, "options");
    if (given.is_array()) {
        for (const Json& item : given) {
            // Checked before each item, so the fourth usable route is never added. An item that is
            // not an object takes no place: for ["x", A, B, C, D] the result is A, B, C.
            if (qsizetype(routes.size()) == kMaxRoutes)
                break;
            if (item.is_object())
                routes.push_back(route(item));
        }
    }
    // Counted before `routes` is moved into the record; afterwards its size would no longer be
    // dependable.
    const qsizetype count = qsizetype(routes.size());
    Json record = {{"ts", u8(localIsoMicrosNow())},
                   {"goal", u8(goal)},
                   {"engine", u8(engine)},
                   {"degraded", degraded},
                   {"structured", structured},
                   {"options", std::move(routes)},
                   {"recommendation", trimmedOf(parsed, "recommendation")},
                   {"raw", u8(cutText(text, kOptionsRawLimit))}};
    record = co_await _appendRecord(QStringLiteral("super_options"), std::move(record));
    _options.push(record);
    _log(QStringLiteral("super.cognitive.options"),
         {{"goal", u8(goal)}, {"structured", structured}, {"routes", count}, {"engine", u8(engine)}});
    co_return BackendCore::_ok({{"engine", u8(engine)},
                                {"degraded", degraded},
                                {"structured", structured},
                                {"options", record["options"]},
                                {"recommendation", record["recommendation"]},
                                {"meets_route_range", count >= 2 && count <= 3},
                                {"report", record}});
}

// ---- the decision log

QCoro::Task<Json> SuperAgent::_logDecision(Json args) {
    // `choice` is the one required field. The rest is taken from `args` as given, with no check
    // that `ticket_id` names an existing ticket.
    const QString choice = textAt(args, "choice").trimmed();
    if (choice.isEmpty())
        co_return BackendCore::_err(QStringLiteral("choice 不能为空"));
    Json entry = {{"ts", u8(localIsoMicrosNow())},
                  {"kind", "decision"},
                  {"choice", u8(choice)},
                  {"options_considered", listOf(args, "options_considered")},
                  {"reason", trimmedOf(args, "reason")},
                  {"constraints", listOf(args, "constraints")},
                  {"rejected", listOf(args, "rejected")},
                  {"ticket_id", trimmedOf(args, "ticket_id")}};
    entry = co_await _appendRecord(QStringLiteral("super_decision_log"), std::move(entry));
    _decisionLog.push(entry);
    _log(QStringLiteral("super.decision.log"), {{"choice", u8(choice)}, {"ticket", entry["ticket_id"]}});
    co_return BackendCore::_ok({{"entry", entry}});
}

Json SuperAgent::_decisionLogView(const Json& args) const {
    // The one limit is passed to each list separately, so with the default of 20 the answer may
    // hold 20 entries per list, not 20 in total.
    const qint64 limit = numbers::clampedArg(args, "limit", 1, NewestRecords::kKept).value_or(20);
    // `decisions` and `decision_log` come from two different sets; entries from `_logDecision` and
    // `_implicitGoal` appear under the second.
    return BackendCore::_ok({{"limit", limit},
                             {"decisions", _decisions.newestFirst(limit)},
                             {"reviews", _reviewsReply(limit)["reviews"]},
                             {"options", _options.newestFirst(limit)},
                             {"clarifications", _clarifications.newestFirst(limit)},
                             {"decision_log", _decisionLog.newestFirst(limit)}});
}

}  // namespace pavlune
