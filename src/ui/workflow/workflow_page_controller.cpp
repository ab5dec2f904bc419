/*
 * Sends the page's requests under one topic and turns the replies into rows, result sheets and
 * toasts. The pure functions in workflowRules read a reply or a text and return what QML shows;
 * the coroutines of the controller send, stop when no reply comes back, then hand the reply to
 * those functions. A run that got an answer, an import and a deletion end with a reload, so the
 * rows come from the backend and are never edited locally. QML names a record by its row in the
 * last loaded list, and the record is copied out of that list before anything is awaited.
 */
#include "ui/workflow/workflow_page_controller.h"

#include "harness/core/time_util.h"
#include "harness/workflow/workflow_definition.h"
#include "ui/workflow/workflow_editor_controller.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("workflow");

// Blank text counts as absent, but text that has content comes back untrimmed, so "  a " is
// returned with its spaces.
QString nonEmpty(const Json& map, const char* key) {
    return textAt(map, key).trimmed().isEmpty() ? QString() : textAt(map, key);
}

// The run records of a reply: its own "run", then the "run" of every batch entry, in order.
QList<Json> runsOf(const Json& payload) {
    QList<Json> runs;
    // The type is tested through valueAt first because at() throws when the key is missing.
    if (valueAt(payload, "run").is_object())
        runs << payload.at("run");
    const Json batch = valueAt(payload, "runs");
    if (batch.is_array()) {
        for (const Json& entry : batch) {
            if (entry.is_object() && valueAt(entry, "run").is_object())
                runs << entry.at("run");
        }
    }
    return runs;
}

// How many entries of a batch reply did not succeed; nothing when the reply is no batch.
std::optional<int> batchFailures(const Json& payload) {
    // No batch and a batch without failures must stay apart: the first gives nullopt, the second
    // 0. An entry counts as failed unless its "ok" is true, so three entries with one true give 2.
    const Json batch = valueAt(payload, "runs");
    if (!batch.is_array())
        return std::nullopt;
    int failed = 0;
    for (const Json& entry : batch) {
        if (!isTrueAt(entry, "ok"))
            ++failed;
    }
    return failed;
}

// Types other than the two named here, an empty one included, get the label of a conversation
// step.
QString stepTypeLabel(const QString& type) {
    if (type == QLatin1String("shell"))
        return QStringLiteral("沙箱命令");
    if (type == QLatin1String("knowledge"))
        return QStringLiteral("知识库检索");
    return QStringLiteral("对话推理");
}

}  // namespace

namespace workflowRules {

// Parts that are missing or blank are left out together with their separator: three steps, no
// description and a schedule of 08:30 give "3 步 · 每日 08:30". A "steps" value that is no array
// counts as 0.
QString summaryOf(const Json& workflow) {
    const Json steps = valueAt(workflow, "steps");
    QString text = QString::number(steps.is_array() ? steps.size() : 0) + QStringLiteral(" 步");
    const QString description = nonEmpty(workflow, "description");
    if (!description.isEmpty())
        text += QStringLiteral(" · ") + description;
    const Json triggers = valueAt(workflow, "triggers");
    if (triggers.is_object() && !nonEmpty(triggers, "schedule").isEmpty())
        text += QStringLiteral(" · 每日 ") + textAt(triggers, "schedule");
    return text;
}

QString lastRunOf(const Json& workflow) {
    if (nonEmpty(workflow, "last_run_at").isEmpty())
        return QStringLiteral("尚未运行");
    return QStringLiteral("最近：") + storedTimeText(textAt(workflow, "last_run_at")) +
           QStringLiteral(" · ") + textAt(workflow, "last_status");
}

QVariantMap runSheet(const PageReply& reply) {
    // A reply that is no map is replaced by a failed payload, so the code below has a single path:
    // it then yields the title "运行结果", the format error and no runs.
    const Json payload =
        reply.isMap() ? reply.payload : Json{{"ok", false}, {"error", u8(shapeText::kBadFormat)}};
    QString title = isTrueAt(payload, "ok") ? QStringLiteral("运行完成") : QStringLiteral("运行结果");
    // Entries without a run record are dropped here, while the counts in the title are taken over
    // the whole "runs" array. A batch of 5 with 2 failures therefore reads "运行完成（5 条中 2 条失败）" even
    // when fewer than 5 runs are listed below it.
    const QList<Json> records = runsOf(payload);
    // A batch is carried out even when its runs fail: the title must not read as all went well.
    if (const auto failed = batchFailures(payload); isTrueAt(payload, "ok") && failed && *failed > 0)
        title += QStringLiteral("（%1 条中 %2 条失败）").arg(valueAt(payload, "runs").size()).arg(*failed);
    QVariantList runs;
    for (const Json& run : records) {
        QVariantList outputs;
        const Json steps = valueAt(run, "outputs");
        // Outputs that are no array are walked as an empty one, so the run still gets its heading
        // with an empty list under it.
        for (const Json& output : steps.is_array() ? steps : Json::array()) {
            if (!output.is_object())
                continue;
            // A null duration is shown as "0ms"; a value of 120 becomes "120ms".
            const Json ms = valueAt(output, "ms");
            outputs << QVariantMap{
                {"ok", isTrueAt(output, "ok")},
                {"label", textAt(output, "step") + QStringLiteral(" · ") + textAt(output, "type")},
                {"ms", (ms.is_null() ? QStringLiteral("0") : textOf(ms)) + QStringLiteral("ms")},
                {"output", textAt(output, "output")}};
        }
        runs << QVariantMap{
            {"heading", textAt(run, "workflow_name") + QStringLiteral(" · ") + textAt(run, "status")},
            {"outputs", outputs}};
    }
    return {{"title", title}, {"error", textAt(payload, "error")}, {"runs", runs}};
}

QVariantMap historySheet(const PageReply& reply) {
    // A list in the reply wins over its "ok" flag. Without a list, the error is given only when
    // the reply is a map that carries "ok" and is not ok; other replies without a list end as an
    // empty history. Raised failures are told by showRunsNow before it calls this.
    const auto list = reply.listAt("runs");
    if (!list && reply.isMap() && reply.payload.contains("ok") && !reply.ok())
        return {{"error", refusalText(reply, QStringLiteral("读取运行记录失败"))}, {"rows", QVariantList()}};
    QVariantList rows;
    for (const Json& run : list ? *list : Json::array()) {
        if (!run.is_object())
            continue;
        const Json outputs = valueAt(run, "outputs");
        QString subtitle = storedTimeText(textAt(run, "started_at")) + QStringLiteral(" · ") +
                           QString::number(outputs.is_array() ? outputs.size() : 0) + QStringLiteral(" 步");
        if (!nonEmpty(run, "error").isEmpty())
            subtitle += QStringLiteral(" · ") + textAt(run, "error");
        // Only the exact status "done" sets the flag; the title and subtitle are built the same
        // way for other statuses.
        rows << QVariantMap{{"done", textAt(run, "status") == QLatin1String("done")},
                            {"title", textAt(run, "workflow_name")},
                            {"subtitle", subtitle}};
    }
    return {{"error", QString()}, {"rows", rows}};
}

QVariantMap importPreview(const QString& text, const QString& now) {
    // The text is wrapped under the same "json" key that importNow sends. Both steps return either
    // a refusal text or a definition, and the first refusal ends the preview, so the second step
    // never sees a definition that the first one refused.
    auto imported = workflow::importedDefinition(Json{{"json", u8(text)}});
    if (const auto* refusal = std::get_if<QString>(&imported))
        return {{"ok", false}, {"error", *refusal}};
    auto checked = workflow::checkedDefinition(std::get<Json>(imported), Json(), now);
    if (const auto* refusal = std::get_if<QString>(&checked))
        return {{"ok", false}, {"error", *refusal}};
    // This refers into `checked`, which has to stay alive and unchanged until the lines are
    // joined.
    const Json& record = std::get<Json>(checked);
    QStringList lines{QStringLiteral("名称：") + textAt(record, "name")};
    if (!nonEmpty(record, "description").isEmpty())
        lines << QStringLiteral("说明：") + textAt(record, "description");
    lines << QStringLiteral("每日定时：不设置（导入后只能手动运行，可在编辑器里设置时间）");
    // Compared with false itself rather than tested for "not true", so a record without this key
    // is not announced as disabled.
    if (valueAt(record, "enabled") == Json(false))
        lines << QStringLiteral("状态：停用");
    // Kept in a named variable because items() holds a reference to the object it walks; called on
    // a temporary, it would dangle inside the loop.
    const Json variables = valueAt(record, "variables");
    for (const auto& [key, value] : variables.items())
        lines << QStringLiteral("预设变量 ") + qs(key) + QStringLiteral(" = ") + textOf(value);
    // Unlike the optional fields above, the steps are read with at(), which relies on a checked
    // definition having them and throws otherwise.
    const Json& steps = record.at("steps");
    lines << QStringLiteral("步骤（%1）：").arg(steps.size());
    int number = 0;
    for (const Json& step : steps) {
        // The empty line sets the steps apart. The number is filled in before the name is
        // appended, so a "%1" typed in a name stays as it is. A second shell step named "a" that
        // saves as "b" and may fail is headed "2. a · 沙箱命令 → {{b}}（失败也继续）", with its input on the
        // following line.
        lines << QString();
        QString heading = QStringLiteral("%1. ").arg(++number) + textAt(step, "name") +
                          QStringLiteral(" · ") + stepTypeLabel(textAt(step, "type"));
        if (!nonEmpty(step, "save_as").isEmpty())
            heading += QStringLiteral(" → {{") + textAt(step, "save_as") + QStringLiteral("}}");
        if (isTrueAt(step, "continue_on_error"))
            heading += QStringLiteral("（失败也继续）");
        lines << heading << textAt(step, "input");
    }
    return {{"ok", true}, {"title", QStringLiteral("导入前确认")}, {"text", lines.join(QLatin1Char('\n'))}};
}

}  // namespace workflowRules

WorkflowPageController::WorkflowPageController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent) {}

QVariantList WorkflowPageController::workflows() const {
    QVariantList rows;
    // Rows keep the order of _workflows and none is skipped. The row index that QML passes to run,
    // remove or openEditor depends on this, as _workflowAt uses it directly as a position.
    for (const Json& workflow : _workflows)
        rows << QVariantMap{{"name", textAt(workflow, "name")},
                            {"summary", workflowRules::summaryOf(workflow)},
                            {"lastRun", workflowRules::lastRunOf(workflow)}};
    return rows;
}

QVariantList WorkflowPageController::templates() const {
    QVariantList rows;
    // Same rule as for the workflows: the position of a row here is the templateRow that
    // openEditor expects.
    for (const Json& entry : _templates)
        rows << QVariantMap{{"name", textAt(entry, "name")}, {"description", textAt(entry, "description")}};
    return rows;
}

QString WorkflowPageController::groupTitle() const {
    return QStringLiteral("我的工作流（%1）").arg(_workflows.size());
}

// Gives a copy, or a null Json for a row outside the list such as -1, so callers test is_object()
// instead of checking bounds. The copy stays valid when a reload replaces _workflows.
Json WorkflowPageController::_workflowAt(int row) const {
    return row >= 0 && size_t(row) < _workflows.size() ? _workflows[size_t(row)] : Json();
}

// Starts the coroutine without waiting for it; this plain slot is also what an editor's saved
// signal is connected to.
void WorkflowPageController::load() {
    loadNow();
}

QCoro::Task<> WorkflowPageController::loadNow() {
    const Json listRequest = Json{{"action", "list"}};
    // Each load takes a new ticket from _loads, as a reload can start while another is still under
    // way. Without a reply the coroutine ends before it touches a member.
    const auto reply = co_await sendNewest(_loads.next(), kTopic, listRequest);
    if (!reply)
        co_return;
    // Cleared before the outcome is looked at, so a refused list ends the loading state too.
    _loading = false;
    if (reply->raised() || !reply->ok()) {
        // A refused list is told, and the lists on screen stay: empty lists would read as "no
        // workflows".
        emit changed();
        emit toast(QStringLiteral("工作流读取失败：") + refusalText(*reply, QString()), true);
        co_return;
    }
    // Both lists are replaced before the single signal, so QML doesn't see new workflows beside
    // old templates.
    _workflows = reply->mapsAt("workflows");
    _templates = reply->mapsAt("templates");
    emit changed();
}

QString WorkflowPageController::runTitle(int row) const {
    return QStringLiteral("运行「") + textAt(_workflowAt(row), "name") + QStringLiteral("」");
}

// A row that no longer exists is ignored without a message.
void WorkflowPageController::run(int row, const QString& text) {
    const Json workflow = _workflowAt(row);
    if (workflow.is_object())
        runNow(workflow, text);
}

// Both parameters are taken by value: the coroutine outlives the call from run(), and references
// to its locals would dangle after the first suspension.
QCoro::Task<> WorkflowPageController::runNow(Json workflow, QString text) {
    // Trimming comes before the search for a line break, so "a" followed by a newline is still a
    // single run. "a", an empty line and "b" become a batch with the two inputs "a" and "b".
    const QString input = text.trimmed();
    emit toast(QStringLiteral("正在运行…"), false);
    Json payload{{"action", "run"}, {"id", valueAt(workflow, "id")}};
    if (input.contains(QLatin1Char('\n'))) {
        QStringList lines;
        for (const QString& line : input.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        }
        // Replaces the whole single-run payload, so a batch request carries "inputs" and no
        // "input".
        payload = Json{{"action", "batch"}, {"id", valueAt(workflow, "id")}, {"inputs", toJsonArray(lines)}};
    } else {
        payload["input"] = u8(input);
    }
    const auto reply = co_await send(kTopic, std::move(payload));
    if (!reply)
        co_return;
    // A raised failure has no payload to show, so it ends in a toast. A refusal that did arrive
    // goes on to the sheet, which shows its error.
    if (reply->raised()) {
        emit toast(QStringLiteral("运行失败：") + *reply->failure, true);
        co_return;
    }
    // The list is reloaded before the sheet appears, so the last run behind it is already up to
    // date. The page can be left during this wait, hence the shown() test afterwards.
    co_await loadNow();
    if (shown())
        emit runResult(workflowRules::runSheet(*reply));
}

void WorkflowPageController::showRuns() {
    showRunsNow();
}

QCoro::Task<> WorkflowPageController::showRunsNow() {
    const Json runsRequest = Json{{"action", "runs"}};
    const auto reply = co_await send(kTopic, runsRequest);
    if (!reply)
        co_return;
    // Only a raised failure becomes a toast; a refusal is passed on, and historySheet puts it in
    // the sheet's error.
    if (reply->raised()) {
        emit toast(QStringLiteral("读取运行记录失败：") + *reply->failure, true);
        co_return;
    }
    emit runsReady(workflowRules::historySheet(*reply));
}

// Works locally and sends nothing; the current time is handed in so that the rule itself reads no
// clock.
QVariantMap WorkflowPageController::importPreview(const QString& text) const {
    return workflowRules::importPreview(text, localIsoNow());
}

void WorkflowPageController::importJson(const QString& text) {
    importNow(text);
}

QCoro::Task<> WorkflowPageController::importNow(QString text) {
    const Json importRequest = Json{{"action", "import"}, {"json", u8(text)}};
    const auto reply = co_await send(kTopic, importRequest);
    if (!reply)
        co_return;
    // Three outcomes: success, a raised failure with its own text, and a refusal, for which the
    // fallback text is supplied.
    if (reply->ok())
        emit toast(QStringLiteral("已导入"), false);
    else
        emit toast(reply->raised() ? QStringLiteral("导入失败：") + *reply->failure
                                   : refusalText(*reply, QStringLiteral("导入失败")),
                   true);
    co_await loadNow();
}

QString WorkflowPageController::deleteTitle(int row) const {
    return QStringLiteral("删除工作流「") + textAt(_workflowAt(row), "name") + QStringLiteral("」？");
}

void WorkflowPageController::remove(int row) {
    const Json workflow = _workflowAt(row);
    if (workflow.is_object())
        removeNow(workflow);
}

QCoro::Task<> WorkflowPageController::removeNow(Json workflow) {
    // The workflow is addressed by its id and not by its row, so a list that changed in the
    // meantime can't redirect the deletion.
    const Json deleteRequest = Json{{"action", "delete"}, {"id", valueAt(workflow, "id")}};
    const auto reply = co_await send(kTopic, deleteRequest);
    if (!reply)
        co_return;
    // Success has no toast, as the row disappearing with the reload shows it. The reload also
    // follows a failure, which removes a row whose workflow was already gone.
    if (!reply->ok())
        emit toast(QStringLiteral("删除失败：") + refusalText(*reply, QStringLiteral("工作流不存在")), true);
    co_await loadNow();
}

QObject* WorkflowPageController::openEditor(int row, int templateRow, QObject* owner) {
    // An existing workflow takes precedence: templateRow is looked at only when `row` yields no
    // record.
    Json opened = _workflowAt(row);
    if (!opened.is_object() && templateRow >= 0 && size_t(templateRow) < _templates.size()) {
        const Json& chosen = _templates[size_t(templateRow)];
        // Without the template's id, so a save creates a workflow of its own.
        opened = Json{{"name", valueAt(chosen, "name")},
                      {"description", valueAt(chosen, "description")},
                      {"steps", valueAt(chosen, "steps")},
                      {"triggers", {{"manual", true}, {"schedule", ""}}}};
    }
    // With neither a workflow nor a template the editor receives nullopt and starts a new
    // workflow. The saved signal is connected before the editor is handed out, so no save can be
    // missed.
    auto* editor = new WorkflowEditorController(
        opened.is_object() ? std::optional<Json>(opened) : std::nullopt, request(), owner);
    connect(editor, &WorkflowEditorController::saved, this, &WorkflowPageController::load);
    return editor;
}

}  // namespace pavlune
