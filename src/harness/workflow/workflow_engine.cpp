/*
 * Serves the workflow actions: it keeps the definitions in memory beside their file, edits them,
 * and runs their steps one after another in coroutines. Definitions are reached through _load,
 * which rereads a file that was replaced, and written through _saveDefs. A run passes each step to
 * _step, inserts its record in the log and then stamps the workflow; _batch repeats this for each
 * input. While a run is suspended, definitions may change or the engine may go, so the run works
 * on copies, checks the lifeline after waiting and finds its workflow again by id. RunMark counts
 * runs in _inFlight, which _due consults.
 */
#include "harness/workflow/workflow_engine.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/owner_gone.h"
#include "harness/core/time_util.h"
#include "harness/store/file_watch.h"
#include "harness/store/harness_store.h"
#include "harness/workflow/workflow_definition.h"
#include "harness/workflow/workflow_render.h"
#include "harness/workflow/workflow_templates.h"

namespace pavlune {

namespace {

const QString kDocument = QStringLiteral("workflows.json");
const QString kRuns = QStringLiteral("workflow_runs");

Json notFound() {
    return BackendCore::_err(QStringLiteral("工作流不存在"));
}

// The steps of a stored definition a run can follow; a definition edited into another shape by
// hand fails the run before anything runs or is recorded.
Json runnableSteps(const Json& definition) {
    Json steps = valueAt(definition, "steps");
    if (!steps.is_array())
        throw StateError(QStringLiteral("工作流步骤不是列表"));
    for (const Json& step : steps) {
        if (!step.is_object())
            throw StateError(QStringLiteral("工作流步骤格式无效"));
    }
    return steps;
}

// Whether a number of a shell result, taken as an integer, is 0; nothing when it is no number.
std::optional<bool> zeroAt(const Json& result, const char* key) {
    const Json value = valueAt(result, key);
    if (value.is_number_integer())
        return value == 0;
    // Truncation towards zero decides: 0.5 and -0.9 count as 0, while 1.0 does not.
    if (value.is_number())
        return std::abs(value.get<double>()) < 1;  // its integer part is 0
    return std::nullopt;
}

// The result, ellipsis included, is at most `cap` code units: "abcdefg" with a cap of 5 becomes
// "abcd…".
QString capped(const QString& text, qsizetype cap) {
    if (text.size() <= cap)
        return text;
    qsizetype cut = cap - 1;
    // A cut between the halves of a surrogate pair would leave a lone high surrogate, so that half
    // goes too and the result is one unit shorter.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

// Ids are compared as text, so one stored as a number can still match. A record without an id
// matches the empty id, which is why _save does not look up an empty one.
bool sameId(const Json& record, const std::string& id) {
    const auto found = record.is_object() ? record.find("id") : record.end();
    if (found == record.end())
        return id.empty();
    return found->is_string() ? found->get_ref<const std::string&>() == id : u8(textOf(*found)) == id;
}

}  // namespace

// What one step did, before it becomes an entry of the run's outputs.
struct WorkflowEngine::StepOutcome {
    QString shown;  // the step's text with the variables written in
    QString output;
    std::optional<QString> engine;  // prompt steps
    std::optional<Json> exitCode;   // shell steps
    // Starts true, so each failing path has to clear it.
    bool ok = true;
};

// Marks a workflow's run as in flight for as long as the run lasts.
class WorkflowEngine::RunMark {
public:
    RunMark(WorkflowEngine* engine, QString id)
        : _engine(engine), _watch(engine->_lifeline.watch()), _id(std::move(id)) {
        // A count rather than a flag, because the same workflow may be started again while an
        // earlier run is still waiting.
        ++_engine->_inFlight[_id];
    }
    ~RunMark() {
        // The watch is tested first, since _engine dangles once the engine has gone. The entry is
        // removed at zero because _due only asks whether the id is present.
        if (_watch.alive() && --_engine->_inFlight[_id] <= 0)
            _engine->_inFlight.remove(_id);
    }
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;

private:
    WorkflowEngine* _engine;
    Lifeline::Watch _watch;
    QString _id;
};

WorkflowEngine::WorkflowEngine(HarnessStore& store, Chat chat, Shell shell, Knowledge knowledge, Clock clock)
    : _store(store),
      _chat(std::move(chat)),
      _shell(std::move(shell)),
      _knowledge(std::move(knowledge)),
      _clock(std::move(clock)),
      _actions(QStringLiteral("未知工作流动作："), QStringLiteral("list")) {
    if (!_clock)
        _clock = [] { return QDateTime::currentDateTime(); };
    // The handlers capture `this`, so they are tied to this one object, which can be neither
    // copied nor assigned.
    _fillActions();
}

WorkflowEngine::~WorkflowEngine() = default;

// Most handlers finish at once and wrap their result with replyNow. "run" and "batch" take the
// payload by value and move it into their coroutine, which may outlast the caller's argument.
void WorkflowEngine::_fillActions() {
    _actions.on("list", [this](const Json&) { return replyNow(_list()); })
        .on("get", [this](const Json& payload) { return replyNow(_get(payload)); })
        .on("save", [this](const Json& payload) { return replyNow(_save(payload)); })
        .on("delete", [this](const Json& payload) { return replyNow(_delete(payload)); })
        .on("run", [this](Json payload) { return _run(std::move(payload)); })
        .on("batch", [this](Json payload) { return _batch(std::move(payload)); })
        .on("runs", [this](const Json&) { return replyNow(_runs()); })
        .on("run_detail", [this](const Json& payload) { return replyNow(_runDetail(payload)); })
        .on("templates",
            [](const Json&) { return replyNow(BackendCore::_ok({{"templates", workflow::templates()}})); })
        .on("import",
            [this](const Json& payload) {
                auto imported = workflow::importedDefinition(payload);
                if (const auto* refusal = std::get_if<QString>(&imported))
                    return replyNow(BackendCore::_err(*refusal));
                // Wrapped as a save payload, so an import passes the same checks as an edit; its
                // empty id makes the save add a new record.
                return replyNow(_save(Json{{"workflow", std::move(std::get<Json>(imported))}}));
            })
        .on("export", [this](const Json& payload) { return replyNow(_export(payload)); })
        .on("due", [this](const Json&) { return replyNow(_due()); });
}

QCoro::Task<Json> WorkflowEngine::dispatch(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

QCoro::Task<Json> WorkflowEngine::handle(QString action, Json payload) const {
    if (!_actions.handles(action))
        return replyNow(_actions.unknown(action));
    return _actions.run(std::move(action), std::move(payload));
}

// The text begins with the local day as yyyy-MM-dd, which isDue relies on when it compares a
// stored last run with today.
QString WorkflowEngine::_now() const {
    return _clock().toString(Qt::ISODateWithMs);
}

// The reference, and the pointers _find takes from it, hold only until the document is reread or
// saved. Copy whatever has to survive that or a co_await.
Json& WorkflowEngine::_load() {
    // Taken before the content is read: if the file is replaced in between, the older identity is
    // kept, and the next call sees a difference and reads again.
    const FileIdentity onDisk = identityAt(_store.folder(), kDocument);
    if (!_loaded || onDisk != _identity) {
        _identity = onDisk;
        _document = _store.readJsonNow(kDocument, Json{{"version", 1}, {"workflows", Json::array()}});
        // A list of the wrong shape becomes an empty one in memory, so callers can iterate without
        // checking. The file keeps its content until the next save.
        if (!valueAt(_document, "workflows").is_array())
            _document["workflows"] = Json::array();
        _loaded = true;
    }
    return _document;
}

const Json* WorkflowEngine::_find(const QString& id) {
    const std::string wanted = u8(id);
    for (const Json& definition : _load()["workflows"]) {
        if (definition.is_object() && sameId(definition, wanted))
            return &definition;
    }
    return nullptr;
}

void WorkflowEngine::_saveDefs(Json workflows) {
    // Starts from a copy of the whole document, so top-level keys other than the two set below
    // survive a save.
    Json next = _load();
    Json kept = Json::array();
    for (Json& definition : workflows) {
        if (definition.is_object())
            kept.push_back(std::move(definition));
    }
    next["workflows"] = std::move(kept);
    next["updated_at"] = u8(_now());
    // Written before the members change: if this throws, the kept document and identity still
    // describe the old file. The identity is then taken anew, or _load would treat this write as a
    // foreign replacement.
    _store.writeJsonNow(kDocument, next);
    _identity = identityAt(_store.folder(), kDocument);
    _document = std::move(next);
}

Json WorkflowEngine::_list() {
    Json workflows = Json::array();
    for (const Json& definition : _load()["workflows"]) {
        if (definition.is_object())
            workflows.push_back(definition);
    }
    return BackendCore::_ok({{"workflows", std::move(workflows)}, {"templates", workflow::templates()}});
}

Json WorkflowEngine::_get(const Json& payload) {
    const Json* found = _find(textAt(payload, "id"));
    return found ? BackendCore::_ok({{"workflow", *found}}) : notFound();
}

Json WorkflowEngine::_save(const Json& payload) {
    const Json given = valueAt(payload, "workflow");
    const QString id = textAt(given, "id");
    const Json* stored = id.isEmpty() ? nullptr : _find(id);
    auto checked = workflow::checkedDefinition(given, stored ? *stored : Json(), _now());
    if (const auto* refusal = std::get_if<QString>(&checked))
        return BackendCore::_err(*refusal);
    Json& record = std::get<Json>(checked);
    // Edits a copy, so a failed write leaves the kept list as it was.
    Json workflows = _load()["workflows"];
    // Read from the checked record rather than the payload, since a new workflow gets its id
    // during the check.
    const std::string recordId = record["id"].get<std::string>();
    bool replaced = false;
    for (Json& definition : workflows) {
        if (definition.is_object() && sameId(definition, recordId)) {
            // Replaced where it stands, so the list keeps its order. Only the first entry with the
            // id is touched.
            definition = record;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        workflows.push_back(record);
    _saveDefs(std::move(workflows));
    return BackendCore::_ok({{"workflow", std::move(record)}});
}

Json WorkflowEngine::_delete(const Json& payload) {
    const QString id = textAt(payload, "id");
    const std::string wanted = u8(id);
    // Builds the list of survivors, so every entry with the id goes, duplicates included. Nothing
    // is written when none matched.
    Json workflows = Json::array();
    bool removed = false;
    for (const Json& definition : _load()["workflows"]) {
        if (definition.is_object() && sameId(definition, wanted))
            removed = true;
        else
            workflows.push_back(definition);
    }
    if (!removed)
        return notFound();
    _saveDefs(std::move(workflows));
    return BackendCore::_ok({{"deleted", u8(id)}});
}

QCoro::Task<Json> WorkflowEngine::_run(Json payload) {
    const QString id = textAt(payload, "id");
    const Json* found = _find(id);
    if (!found)
        co_return notFound();
    if (valueAt(*found, "enabled") == Json(false))
        co_return BackendCore::_err(QStringLiteral("工作流已停用"));
    // Copied because `found` points into _document, which a save or a reread may replace while a
    // step is awaited.
    const Json definition = *found;
    // Throws on a malformed definition before the run is marked or any step starts.
    const Json steps = runnableSteps(definition);
    const Lifeline::Watch watch = _lifeline.watch();
    // Lives in the coroutine frame, so the count drops on every way out, exceptions included.
    const RunMark mark(this, id);

    const QString runId = prefixedId(QStringLiteral("run"));
    const QString input = textAt(payload, "input");
    Json variables = valueAt(definition, "variables");
    if (!variables.is_object())
        variables = Json::object();
    // Set after the definition's variables are copied, so the run's input wins over a stored
    // variable called "input".
    variables["input"] = u8(input);
    const Json givenCwd = valueAt(payload, "cwd");
    // The payload's directory comes first, then the definition's, then "sandbox". A null in the
    // payload counts as not given.
    const QString cwd = !givenCwd.is_null() ? textOf(givenCwd) : textAt(definition, "cwd", QStringLiteral("sandbox"));

    const QString startedAt = _now();
    Json outputs = Json::array();
    QString status = QStringLiteral("done");
    QString error;
    for (const Json& step : steps) {
        const QString name = textAt(step, "name", QStringLiteral("步骤"));
        const QString type = textAt(step, "type", QStringLiteral("prompt"));
        const auto started = std::chrono::steady_clock::now();
        StepOutcome outcome;
        try {
            // A throwing step becomes a failed outcome instead of ending the run, so it is still
            // logged and "continue_on_error" applies to it too.
            outcome = co_await _step(type, textAt(step, "input"), variables, runId, cwd);
        } catch (...) {
            outcome.output = QStringLiteral("执行异常：") + currentErrorText();
            outcome.ok = false;
        }
        // The engine may have gone during the wait, so this check has to come before any further
        // use of members.
        ensureAlive(watch);
        // Measured on the steady clock, so a change of the system time cannot distort the
        // duration.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        Json entry = {{"step", u8(name)}, {"type", u8(type)}, {"input", u8(outcome.shown)}};
        if (outcome.engine)
            entry["engine"] = u8(*outcome.engine);
        entry["output"] = u8(outcome.output);
        if (outcome.exitCode)
            entry["exit_code"] = *outcome.exitCode;
        entry["ms"] = qint64(ms.count());
        entry["ok"] = outcome.ok;
        outputs.push_back(std::move(entry));
        const QString saveAs = textAt(step, "save_as").trimmed();
        // Stored for failed steps as well: when the run continues, later steps read the failure
        // text under this name.
        if (!saveAs.isEmpty())
            variables[u8(saveAs)] = u8(outcome.output);
        // A failure that is allowed to continue leaves the run's status at "done"; only its own
        // entry shows ok as false.
        if (!outcome.ok && !isTrueAt(step, "continue_on_error")) {
            status = QStringLiteral("failed");
            error = name + QStringLiteral(" 失败：") + outcome.output;
            break;
        }
    }

    const Json run = {
        {"id", u8(runId)},          {"workflow_id", u8(id)},     {"workflow_name", u8(textAt(definition, "name"))},
        {"status", u8(status)},     {"error", u8(error)},        {"input", u8(input)},
        {"outputs", outputs},       {"variables", variables},    {"started_at", u8(startedAt)},
        {"finished_at", u8(_now())},
    };
    // The log entry comes before the stamp. If the insert throws, the workflow keeps its old last
    // run, so a scheduled one can come up as due again.
    co_await _store.insert(kRuns, run);
    ensureAlive(watch);
    _stamp(id, run);
    Json reply = BackendCore::_ok({{"run", run}});
    // A failed run still returns its full record, but with ok false, which is what _batch counts
    // by.
    reply["ok"] = status == QLatin1String("done");
    if (!error.isEmpty())
        reply["error"] = u8(error);
    co_return reply;
}

// Arguments come by value so that they live in the frame across the wait. No data member is read
// after a co_await here, so the lifeline check can stay in _run.
QCoro::Task<WorkflowEngine::StepOutcome> WorkflowEngine::_step(QString type, QString input, Json variables,
                                                               QString runId, QString cwd) {
    StepOutcome outcome;
    if (type == QLatin1String("shell")) {
        const auto rendered = workflow::renderShell(input, variables);
        // A refused render runs nothing: the raw input is shown and the refusal becomes the
        // output.
        if (const auto* refusal = std::get_if<QString>(&rendered)) {
            outcome.shown = input;
            outcome.output = *refusal;
            outcome.ok = false;
            co_return outcome;
        }
        // Points into `rendered`, which stays in the frame until the step ends.
        const auto* command = &std::get<workflow::ShellStep>(rendered);
        outcome.shown = command->shown;
        // The script and the variables' values travel separately, the values as arguments; `shown`
        // is only for the record.
        const Json request = {{"command", u8(command->command.script)},
                              {"cwd", u8(cwd)},
                              {"args", toJsonArray(command->command.arguments)}};
        const Json result = co_await _shell(request);
        const QString out = textAt(result, "stdout");
        // The error text is used only when stdout is blank. Otherwise stdout is kept untrimmed, up
        // to the cap.
        outcome.output = capped(out.trimmed().isEmpty() ? textAt(result, "error") : out, kShellOutputCap);
        Json given = valueAt(result, "exit_code");
        if (given.is_null())
            given = valueAt(result, "code");
        // A result without any code is recorded as 0.
        outcome.exitCode = given.is_null() ? Json(0) : given;
        // "exit_code" decides when it is a number, then "code"; with neither, the exit counts as
        // zero. A missing "exit_code" with "code" 2 fails the step, while "exit_code" 0 passes
        // here whatever "code" says. An explicit ok of false fails it in any case.
        const bool exitedZero = zeroAt(result, "exit_code").value_or(zeroAt(result, "code").value_or(true));
        outcome.ok = valueAt(result, "ok") != Json(false) && exitedZero;
        co_return outcome;
    }
    outcome.shown = workflow::renderLiteral(input, variables);
    if (type == QLatin1String("prompt")) {
        // The session id comes from the run, so all prompt steps of one run share a chat session
        // and separate runs do not.
        const Json turn = {{"text", u8(outcome.shown)}, {"session_id", u8(QStringLiteral("wf-") + runId)}};
        const Json reply = co_await _chat(turn);
        outcome.engine = textAt(reply, "engine");
        // Only a literal false is a failure; a reply without "ok" counts as success.
        if (valueAt(reply, "ok") == Json(false)) {
            outcome.ok = false;
            const QString error = textAt(reply, "error");
            outcome.output = error.isEmpty() ? QStringLiteral("推理失败") : error;
        } else {
            outcome.output = textAt(reply, "reply");
        }
        co_return outcome;
    }
    // Any type other than shell and prompt ends up here. The throw is caught in _run and becomes a
    // failed step.
    if (!_knowledge)
        throw StateError(QStringLiteral("知识库未接入"));
    const QString context = co_await _knowledge(outcome.shown);
    // Finding nothing is not a failure: the placeholder text becomes the output that later steps
    // see.
    outcome.output = context.isEmpty() ? QStringLiteral("（知识库未命中）") : context;
    co_return outcome;
}

// The run's time and status on its workflow, as the definitions are now: a save made while the run
// went on stays.
void WorkflowEngine::_stamp(const QString& id, const Json& run) {
    // Loaded afresh after the run. If the workflow was deleted meanwhile, no entry matches and
    // nothing is written, so the stamp cannot bring it back.
    Json workflows = _load()["workflows"];
    const std::string wanted = u8(id);
    for (Json& definition : workflows) {
        if (definition.is_object() && sameId(definition, wanted)) {
            definition["last_run_at"] = run["finished_at"];
            definition["last_status"] = run["status"];
            // The list is moved away here, so the loop must not go on; the return ends it.
            _saveDefs(std::move(workflows));
            return;
        }
    }
}

QCoro::Task<Json> WorkflowEngine::_batch(Json payload) {
    const Json inputs = valueAt(payload, "inputs");
    if (!inputs.is_array() || inputs.empty())
        co_return BackendCore::_err(QStringLiteral("批量运行需要非空 inputs 列表"));
    // The message names 50 itself, so it changes together with kBatchLimit.
    if (inputs.size() > size_t(kBatchLimit))
        co_return BackendCore::_err(QStringLiteral("单次批量上限 50 条"));
    Json runs = Json::array();
    int succeeded = 0;
    for (const Json& input : inputs) {
        Json request = {{"id", valueAt(payload, "id")}, {"input", u8(textOf(input))}};
        if (payload.contains("cwd"))
            request["cwd"] = payload["cwd"];
        // Inputs run strictly one after another. A reply with ok false is collected and the batch
        // goes on, but an exception, such as the one for malformed steps, ends it without a reply.
        Json reply = co_await _run(std::move(request));
        if (isTrueAt(reply, "ok"))
            ++succeeded;
        runs.push_back(std::move(reply));
    }
    // "count" must stand before "runs": braced initialisers are evaluated in order, and the size
    // has to be read before the list is moved out.
    co_return BackendCore::_ok({{"count", runs.size()}, {"succeeded", succeeded}, {"runs", std::move(runs)}});
}

Json WorkflowEngine::_runs() const {
    const RecordsView log = _store.view(kRuns);
    Json runs = Json::array();
    // Walks back from the end of the log. With 100 records it covers indexes 99 down to 20, which
    // is 80 entries; with 3 it stops at 0, and an empty log yields an empty list.
    for (qsizetype at = log.size() - 1; at >= 0 && at >= log.size() - kRunsShown; --at)
        runs.push_back(log.at(at));
    return BackendCore::_ok({{"runs", std::move(runs)}});
}

Json WorkflowEngine::_runDetail(const Json& payload) const {
    const std::string wanted = u8(textAt(payload, "run_id"));
    const RecordsView log = _store.view(kRuns);
    for (qsizetype at = 0; at < log.size(); ++at) {
        if (sameId(log.at(at), wanted))
            return BackendCore::_ok({{"run", log.at(at)}});
    }
    return BackendCore::_err(QStringLiteral("运行记录不存在"));
}

Json WorkflowEngine::_export(const Json& payload) {
    const Json* found = _find(textAt(payload, "id"));
    if (!found)
        return notFound();
    // The "json" text can be handed back to "import", which looks at that key first.
    return BackendCore::_ok({{"json", dumpLenient(*found)}, {"workflow", *found}});
}

Json WorkflowEngine::_due() {
    // One reading serves both the due checks and "checked_at", so the reply names the very moment
    // that was judged.
    const QDateTime now = _clock();
    const workflow::DueClock clock(now);
    Json due = Json::array();
    for (const Json& definition : _load()["workflows"]) {
        // isDue comes first and rejects entries that are not objects before their id is read.
        if (workflow::isDue(definition, clock) && !_inFlight.contains(textAt(definition, "id")))
            due.push_back(definition);
    }
    // Built in place: the scheduler asks every 30 s, and the due definitions are copied once only.
    Json reply = BackendCore::_ok();
    reply["due"] = std::move(due);
    reply["checked_at"] = u8(now.toString(Qt::ISODateWithMs));
    return reply;
}

}  // namespace pavlune
