#include "ui/persona/schedule_controller.h"

#include <QDateTime>
#include <QQmlEngine>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "services/persona_store.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("proactive_task");

// A reply that refused the change: its error, so that the editor stays open and says why.
void requireOk(const Json& reply) {
    if (!reply.is_object())
        throw std::runtime_error(kUnexpectedShape);
    if (reply.contains("ok") && !isTrueAt(reply, "ok"))
        throw std::runtime_error(u8(textAt(reply, "error", QString::fromUtf8(kUnexpectedShape))));
}

Json actionPayload(const char* action) {
    return Json{{"action", action}};
}

// The requests of one save, each awaited before the next; everything by value so that the sequence
// runs on to its end when the editor closes meanwhile. A changed title adds the new rule before it
// deletes the old one, so a refused add loses nothing.
QCoro::Task<> saveSequence(PageRequest request, std::optional<TaskRule> rule, QString title, bool enabled) {
    Json add = actionPayload("add");
    add["title"] = u8(title);
    if (!rule) {
        requireOk(co_await request(kTopic, std::move(add)));
        co_return;
    }
    const bool changed = title != rule->title;
    if (changed) {
        requireOk(co_await request(kTopic, std::move(add)));
        Json remove = actionPayload("delete");
        remove["id"] = rule->id;
        co_await request(kTopic, std::move(remove));
    }
    if (changed || enabled != rule->enabled) {
        Json set = actionPayload("set_rule");
        set["name"] = u8(changed ? title : rule->title);
        set["enabled"] = enabled;
        requireOk(co_await request(kTopic, std::move(set)));
    }
}

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

TaskRule TaskRule::fromJson(const Json& map) {
    TaskRule rule;
    const Json id = valueAt(map, "id");
    if (id.is_number_integer())
        rule.id = id.get<qint64>();
    else if (id.is_number())
        rule.id = static_cast<qint64>(id.get<double>());
    rule.title = textAt(map, "title", textAt(map, "name"));
    rule.firstLine = rule.title.section(QLatin1Char('\n'), 0, 0);
    rule.enabled = isTrueAt(map, "enabled");
    rule.parsed = TaskScheduler::parseTitle(rule.title);
    return rule;
}

QList<ExecRecord> execRecordsFrom(const Json& payload, int limit) {
    const auto days = payload.is_object() ? payload.find("days") : payload.end();
    if (!payload.is_object() || days == payload.end() || !days->is_array())
        throw BadState(QString::fromUtf8(kUnexpectedShape));
    QList<ExecRecord> records;
    for (const Json& day : *days) {
        const auto entries = day.is_object() ? day.find("entries") : day.end();
        if (!day.is_object() || entries == day.end() || !entries->is_array())
            continue;
        for (const Json& entry : *entries) {
            if (!entry.is_object() || textAt(entry, "session_id") != QLatin1String("proactive") ||
                textAt(entry, "role") != QLatin1String("assistant"))
                continue;
            const QString text = textAt(entry, "text");
            if (text.isEmpty())
                continue;
            const Json ts = valueAt(entry, "ts");
            records.append({ts.is_number() ? ts.get<double>() : 0.0, text});
        }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const ExecRecord& a, const ExecRecord& b) { return a.ts > b.ts; });
    if (records.size() > limit)
        records.resize(limit);
    return records;
}

QString execTimeText(double ts) {
    if (ts <= 0)
        return QStringLiteral("时间未知");
    return QDateTime::fromMSecsSinceEpoch(std::llround(ts * 1000.0)).toString(QStringLiteral("MM-dd HH:mm"));
}

QString ruleSubtitle(const TaskRule& rule, const QMap<QString, QString>& lastRun) {
    if (!rule.parsed)
        return QStringLiteral("未设置每日时间 · 不会被自动执行");
    QString line = rule.parsed->timeLabel() + QStringLiteral(" 每天");
    if (!rule.parsed->description.isEmpty())
        line += QStringLiteral(" · ") + rule.parsed->description;
    return line + QStringLiteral(" · 上次执行：") +
           lastRun.value(QString::number(rule.id), QStringLiteral("尚未执行"));
}

ScheduleController::ScheduleController(PersonaStore& store, PageRequest request, QObject* parent)
    : QObject(parent), _store(store), _request(std::move(request)) {
    connect(&_store, &PersonaStore::changed, this, &ScheduleController::changed);
    load(true);
    loadExecs();
}

QString ScheduleController::error() const {
    return _error.isNull() ? QString() : QStringLiteral("任务读取失败：") + _error;
}

QVariantList ScheduleController::rules() const {
    QVariantList rows;
    for (const TaskRule& rule : _rules) {
        rows.append(QVariantMap{{"title", rule.displayName()},
                                {"subtitle", ruleSubtitle(rule, _store.taskLastRun())},
                                {"enabled", rule.enabled},
                                {"morning", rule.parsed && rule.parsed->hour < 12},
                                {"tag", rule.enabled ? QStringLiteral("已启用") : QStringLiteral("已停用")}});
    }
    return rows;
}

QString ScheduleController::execError() const {
    return _execError.isNull() ? QString() : QStringLiteral("执行记录读取失败：") + _execError;
}

QVariantList ScheduleController::execs() const {
    QVariantList rows;
    for (qsizetype i = 0; i < _execs.size(); ++i) {
        rows.append(QVariantMap{{"time", execTimeText(_execs[i].ts)},
                                {"text", _execs[i].text},
                                {"expanded", _expanded.contains(static_cast<int>(i))}});
    }
    return rows;
}

QString ScheduleController::explanation() const {
    return QStringLiteral("任务按标题里的「@HH:mm」每天执行一次：到点后 ") + _store.aiName() +
           QStringLiteral(" 会经对话链路真实执行，结果写入对话记录（可在「我的日记」与下方「最近执行」查看）。");
}

void ScheduleController::toggleExpanded(int row) {
    if (!_expanded.remove(row))
        _expanded.insert(row);
    emit changed();
}

void ScheduleController::retryExecs() {
    loadExecs();
}

void ScheduleController::refresh() {
    refreshNow();
}

QObject* ScheduleController::openEditor(int row, QObject* owner) {
    std::optional<TaskRule> rule;
    if (row >= 0 && row < _rules.size())
        rule = _rules[row];
    auto* editor = new TaskEditorController(rule, _request, owner);
    QQmlEngine::setObjectOwnership(editor, QQmlEngine::CppOwnership);
    return editor;
}

void ScheduleController::editorClosed() {
    load(false);
}

QCoro::Task<> ScheduleController::load(bool showSpinner) {
    const Lifeline::Watch watch = _lifeline.watch();
    if (showSpinner) {
        _loading = true;
        _error = QString();
        emit changed();
    }
    const PageRequest request = _request;
    QString failure;
    QList<TaskRule> rules;
    try {
        const Json reply = co_await request(kTopic, actionPayload("list"));
        const Json list = valueAt(reply, "rules");
        if (!list.is_array())
            throw BadState(QString::fromUtf8(kUnexpectedShape));
        for (const Json& rule : list) {
            if (rule.is_object())
                rules.append(TaskRule::fromJson(rule));
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!watch.alive())
        co_return;
    _loading = false;
    _error = failure;
    if (failure.isNull())
        _rules = std::move(rules);
    emit changed();
}

QCoro::Task<> ScheduleController::loadExecs() {
    const Lifeline::Watch watch = _lifeline.watch();
    const PageRequest request = _request;
    QString failure;
    QList<ExecRecord> records;
    try {
        records = execRecordsFrom(co_await request(QStringLiteral("memory_event"), actionPayload("diary")));
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!watch.alive())
        co_return;
    _execError = failure;
    if (failure.isNull()) {
        _execs = std::move(records);
        _expanded.clear();
    }
    emit changed();
}

QCoro::Task<> ScheduleController::refreshNow() {
    const Lifeline::Watch watch = _lifeline.watch();
    co_await load(false);
    if (!watch.alive())
        co_return;
    co_await loadExecs();
    if (watch.alive())
        emit refreshed();
}

TaskEditorController::TaskEditorController(std::optional<TaskRule> rule, PageRequest request, QObject* parent)
    : QObject(parent), _rule(std::move(rule)), _request(std::move(request)) {
    if (!_rule)
        return;
    _name = _rule->displayName();
    _enabled = _rule->enabled;
    if (_rule->parsed) {
        _desc = _rule->parsed->description;
        _hour = _rule->parsed->hour;
        _minute = _rule->parsed->minute;
    }
}

QString TaskEditorController::title() const {
    return _rule ? QStringLiteral("编辑定时任务") : QStringLiteral("新建定时任务");
}

void TaskEditorController::setName(const QString& name) {
    if (name == _name)
        return;
    _name = name;
    emit changed();
}

void TaskEditorController::setDescription(const QString& description) {
    if (description == _desc)
        return;
    _desc = description;
    emit changed();
}

QString TaskEditorController::timeLabel() const {
    return twoDigits(_hour) + ":" + twoDigits(_minute);
}

void TaskEditorController::setEnabled(bool enabled) {
    if (enabled == _enabled)
        return;
    _enabled = enabled;
    emit changed();
}

QString TaskEditorController::deleteTitle() const {
    return QStringLiteral("删除任务「") + (_rule ? _rule->displayName() : QString()) + QStringLiteral("」");
}

QString TaskEditorController::encodedTitle() const {
    return TaskScheduler::encodeTitle(_name.trimmed(), timeLabel(), _desc);
}

void TaskEditorController::setTime(int hour, int minute) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return;
    _hour = hour;
    _minute = minute;
    emit changed();
}

void TaskEditorController::save() {
    saveNow();
}

void TaskEditorController::deleteTask() {
    deleteNow();
}

QCoro::Task<> TaskEditorController::saveNow() {
    if (_saving)
        co_return;
    if (_name.trimmed().isEmpty()) {
        emit toast(QStringLiteral("请填写任务名"), true);
        co_return;
    }
    const Lifeline::Watch watch = _lifeline.watch();
    _saving = true;
    emit changed();
    QString failure;
    try {
        co_await saveSequence(_request, _rule, encodedTitle(), _enabled);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!watch.alive())
        co_return;
    if (failure.isNull()) {
        emit closed(true);
        co_return;
    }
    _saving = false;
    emit changed();
    emit toast(QStringLiteral("保存失败：") + failure, true);
}

QCoro::Task<> TaskEditorController::deleteNow() {
    if (!_rule)
        co_return;
    const Lifeline::Watch watch = _lifeline.watch();
    const PageRequest request = _request;
    Json remove = actionPayload("delete");
    remove["id"] = _rule->id;
    QString failure;
    try {
        co_await request(kTopic, std::move(remove));
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!watch.alive())
        co_return;
    if (failure.isNull())
        emit closed(true);
    else
        emit toast(QStringLiteral("删除失败：") + failure, true);
}

}  // namespace pavlune
