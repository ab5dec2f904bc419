/*
 * Edits a workflow held as JSON: a few text fields and an ordered list of steps. The constructor
 * fills them from the opened record or with one starter step; the setters and step methods change
 * them and emit changed(). The view draws cards from steps() and edits a step by passing the field
 * values of stepDialog() back to updateStep() under the same index. savePayload() and json() both
 * build from the current fields, the first for the backend with what must survive from the opened
 * record, the second for the clipboard.
 */
#include "ui/workflow/workflow_editor_controller.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pavlune {

namespace {

// Paired by position with the labels below: stepDialog() turns a stored type into its label and
// updateStep() turns it back, so both lists must keep the same order and length. Index 1 is
// "shell" and "沙箱命令".
const QStringList kTypes = {QStringLiteral("prompt"), QStringLiteral("shell"), QStringLiteral("knowledge")};
const QStringList kTypeLabels = {QStringLiteral("对话推理"), QStringLiteral("沙箱命令"),
                                 QStringLiteral("知识库检索")};

Json stepOf(const QString& name, const QString& type, const QString& input, const QString& saveAs,
            bool goOn) {
    return Json{{"name", u8(name)},
                {"type", u8(type)},
                {"input", u8(input)},
                {"save_as", u8(saveAs)},
                {"continue_on_error", goOn}};
}

// For the cards, with a shorter knowledge label than the dialog's. An unknown type gets the prompt
// label, matching the dialog's fallback to index 0.
QString cardTypeLabel(const QString& type) {
    if (type == QLatin1String("shell"))
        return QStringLiteral("沙箱命令");
    if (type == QLatin1String("knowledge"))
        return QStringLiteral("知识库");
    return QStringLiteral("对话推理");
}

}  // namespace

WorkflowEditorController::WorkflowEditorController(std::optional<Json> opened, PageRequest request,
                                                   QObject* parent)
    : PageController(std::move(request), parent), _opened(std::move(opened)) {
    const Json map = _opened.value_or(Json::object());
    _name = textAt(map, "name");
    _desc = textAt(map, "description");
    const Json triggers = valueAt(map, "triggers");
    _schedule = triggers.is_object() ? textAt(triggers, "schedule") : QString();
    const Json steps = valueAt(map, "steps");
    if (steps.is_array() && !steps.empty()) {
        for (const Json& step : steps) {
            // Entries that are not objects are skipped. The others are rebuilt with defaults: a
            // step without a type becomes a prompt.
            if (step.is_object())
                _steps.push_back(stepOf(textAt(step, "name", QStringLiteral("步骤")),
                                        textAt(step, "type", QStringLiteral("prompt")), textAt(step, "input"),
                                        textAt(step, "save_as"), isTrueAt(step, "continue_on_error")));
        }
    } else {
        _steps.push_back(
            stepOf(QStringLiteral("对话"), QStringLiteral("prompt"), QStringLiteral("{{input}}"), {}, false));
    }
}

QString WorkflowEditorController::title() const {
    return _opened ? QStringLiteral("编辑工作流") : QStringLiteral("新建工作流");
}

void WorkflowEditorController::setName(const QString& name) {
    // Unchanged text emits nothing, so a view that writes the value back on changed() does not
    // loop. The other two setters follow the same rule.
    if (name != _name) {
        _name = name;
        emit changed();
    }
}

void WorkflowEditorController::setDescription(const QString& description) {
    if (description != _desc) {
        _desc = description;
        emit changed();
    }
}

void WorkflowEditorController::setSchedule(const QString& schedule) {
    if (schedule != _schedule) {
        _schedule = schedule;
        emit changed();
    }
}

QVariantList WorkflowEditorController::steps() const {
    QVariantList rows;
    const int count = int(_steps.size());
    for (int i = 0; i < count; ++i) {
        const Json& step = _steps[size_t(i)];
        QString preview = textAt(step, "input");
        preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The flags mirror the guards in move() and removeStep(): with two steps the first can go
        // down, the second up, and either can be deleted; a single step allows none of these.
        rows << QVariantMap{
            {"badge", QString::number(i + 1)},
            {"heading", textAt(step, "name") + QStringLiteral(" · ") + cardTypeLabel(textAt(step, "type"))},
            {"preview", preview},
            {"canUp", i > 0},
            {"canDown", i < count - 1},
            {"canDelete", count >= 2}};
    }
    return rows;
}

QString WorkflowEditorController::stepsTitle() const {
    return QStringLiteral("步骤（%1）").arg(_steps.size());
}

QStringList WorkflowEditorController::typeLabels() const {
    return kTypeLabels;
}

QString WorkflowEditorController::help() const {
    return QStringLiteral(
        "· 运行时可填一个参数，步骤中用 {{input}} 引用；\n· 多行输入会按行批量运行；\n"
        "· 任一步设置「保存为变量」，后续步骤可用 {{变量名}} 引用；\n"
        "· 沙箱命令里的变量按数据传入（作为位置参数），其中的引号、分号等不会被当作命令执行；\n"
        "· 填了每日时间后，由前台调度器到点真实执行。");
}

void WorkflowEditorController::addStep() {
    // The number comes from the size before the push: with two steps present, the new one is named
    // "第 3 步".
    _steps.push_back(
        stepOf(QStringLiteral("第 %1 步").arg(_steps.size() + 1), QStringLiteral("prompt"), {}, {}, false));
    emit changed();
}

void WorkflowEditorController::move(int index, int delta) {
    const int target = index + delta;
    const int count = int(_steps.size());
    if (index < 0 || index >= count || target < 0 || target >= count)
        return;
    // The element is copied first because erase destroys it. The target is its final index, so it
    // needs no correction after the removal: moving A by 2 in A, B, C leaves B, C, and inserting
    // at 2 gives B, C, A.
    Json step = _steps[size_t(index)];
    _steps.erase(_steps.begin() + index);
    _steps.insert(_steps.begin() + target, std::move(step));
    emit changed();
}

void WorkflowEditorController::removeStep(int index) {
    // Refuses to remove the last remaining step, so deleting cannot leave the workflow without
    // one.
    if (index < 0 || size_t(index) >= _steps.size() || _steps.size() < 2)
        return;
    _steps.erase(_steps.begin() + index);
    emit changed();
}

QVariantMap WorkflowEditorController::stepDialog(int index) const {
    if (index < 0 || size_t(index) >= _steps.size())
        return {};
    const Json& step = _steps[size_t(index)];
    // An unknown type gives -1 and shows the first option; confirming the dialog then stores
    // "prompt".
    const qsizetype type = kTypes.indexOf(textAt(step, "type"));
    const QVariantList fields{
        QVariantMap{
            {"key", "name"}, {"label", "步骤名称"}, {"kind", "line"}, {"value", textAt(step, "name")}},
        QVariantMap{{"key", "type"},
                    {"label", "类型"},
                    {"kind", "choice"},
                    {"options", kTypeLabels},
                    {"value", kTypeLabels.value(type < 0 ? 0 : type)}},
        QVariantMap{{"key", "input"},
                    {"label", "内容"},
                    {"kind", "multiline"},
                    {"hint", "内容。可用 {{input}}、{{上一步save_as}} 引用变量"},
                    {"value", textAt(step, "input")}},
        QVariantMap{{"key", "save_as"},
                    {"label", "保存为变量名（可选）"},
                    {"kind", "line"},
                    {"value", textAt(step, "save_as")}},
        QVariantMap{{"key", "continue_on_error"},
                    {"label", "失败也继续后续步骤"},
                    {"kind", "switch"},
                    {"value", isTrueAt(step, "continue_on_error")}},
    };
    return {{"title", QStringLiteral("编辑步骤 %1").arg(index + 1)}, {"fields", fields}};
}

void WorkflowEditorController::updateStep(int index, const QVariantMap& values) {
    if (index < 0 || size_t(index) >= _steps.size())
        return;
    // The step is replaced whole, so a key absent from the values becomes empty or false and does
    // not keep its old value. A blank name at index 1 becomes "步骤 2"; the input keeps its spaces
    // and line breaks.
    const QString name = values.value("name").toString().trimmed();
    const qsizetype type = kTypeLabels.indexOf(values.value("type").toString());
    _steps[size_t(index)] =
        stepOf(name.isEmpty() ? QStringLiteral("步骤 %1").arg(index + 1) : name,
               kTypes.value(type < 0 ? 0 : type), values.value("input").toString(),
               values.value("save_as").toString().trimmed(), values.value("continue_on_error").toBool());
    emit changed();
}

Json WorkflowEditorController::savePayload() const {
    const Json opened = _opened.value_or(Json::object());
    Json workflow{{"id", u8(textAt(opened, "id"))},
                  {"name", u8(_name.trimmed())},
                  {"description", u8(_desc.trimmed())},
                  {"steps", _steps},
                  {"triggers", {{"manual", true}, {"schedule", u8(_schedule.trimmed())}}}};
    // The stored record's switch and preset variables go back as they were: a save without them
    // would enable a disabled workflow and drop its variables.
    for (const char* kept : {"enabled", "variables"}) {
        if (opened.contains(kept))
            workflow[kept] = opened.at(kept);
    }
    return Json{{"action", "save"}, {"workflow", std::move(workflow)}};
}

// Leaves out the id, the enabled switch and the variables that savePayload() sends, so the copied
// text holds just what this editor can change.
QString WorkflowEditorController::json() const {
    const Json workflow{{"name", u8(_name.trimmed())},
                        {"description", u8(_desc.trimmed())},
                        {"steps", _steps},
                        {"triggers", {{"manual", true}, {"schedule", u8(_schedule.trimmed())}}}};
    return qs(workflow.dump(2));
}

void WorkflowEditorController::copyJson() {
    QGuiApplication::clipboard()->setText(json());
    emit toast(QStringLiteral("已复制工作流 JSON"), false);
}

void WorkflowEditorController::save() {
    saveNow();
}

QCoro::Task<> WorkflowEditorController::saveNow() {
    if (_saving)
        co_return;
    // Set before the await, so that a second call returns above while the first save is pending.
    _saving = true;
    emit changed();
    const auto reply = co_await send(QStringLiteral("workflow"), savePayload());
    if (!reply)
        co_return;
    _saving = false;
    emit changed();
    if (reply->ok()) {
        emit saved();
        co_return;
    }
    // The failure text is dereferenced only when raised() holds; other replies that are not ok get
    // their wording from refusalText().
    emit toast(reply->raised() ? QStringLiteral("保存失败：") + *reply->failure
                               : refusalText(*reply, QStringLiteral("保存失败")),
               true);
}

}  // namespace pavlune
