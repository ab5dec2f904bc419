/*
 * Backs a QML page that lists daily tasks with their recent results, and the editor that creates,
 * changes or deletes one of them. The list side loads rules and diary entries in two separate
 * requests, turns the JSON into TaskRule and ExecRecord values, and builds the QML rows afresh
 * from them on each read. An editor works on its own copy of a rule and sends its requests itself;
 * the list picks up the result through editorClosed(), which loads the rules again. After an
 * await, a coroutine must know that its controller still exists before it touches a member.
 */
#include "ui/persona/schedule_controller.h"

#include <qcoro/qcorofuture.h>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
#include <QQmlEngine>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "harness/core/error_text.h"
#include "services/persona_store.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("proactive_task");

// A reply that refused the change: its error, so that the editor stays open and says why.
void requireOk(const BridgeEnvelope& reply) {
    // Refuses a payload that is not a map, and a map that has "ok" without it being true. A map
    // with no "ok" at all passes. The exception ends saveSequence() at that request, and saveNow()
    // turns it into a toast.
    const PageReply answer = PageReply::replied(reply.payload);
    if (!answer.isMap() || (reply.payload.contains("ok") && !answer.ok()))
        throw std::runtime_error(u8(answer.failureText(shapeText::kUnexpected)));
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
    // A new task is a single add; the state of the switch is not sent with it.
    if (!rule) {
        requireOk(co_await request(kTopic, std::move(add)));
        co_return;
    }
    // Renaming sends add, delete and set_rule, in that order; flipping only the switch sends
    // set_rule alone; saving with nothing changed sends no request.
    const bool changed = title != rule->title;
    if (changed) {
        requireOk(co_await request(kTopic, std::move(add)));
        Json remove = actionPayload("delete");
        remove["id"] = rule->id;
        co_await request(kTopic, std::move(remove));
    }
    if (changed || enabled != rule->enabled) {
        Json set = actionPayload("set_rule");
        // The rule is addressed by title because the id of a rule just added is not known here;
        // rule->id still names the old one.
        set["name"] = u8(changed ? title : rule->title);
        set["enabled"] = enabled;
        requireOk(co_await request(kTopic, std::move(set)));
    }
}

// Pads with a leading zero to two decimal digits: 7 gives "07", 12 stays "12".
QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

TaskRule TaskRule::fromJson(const Json& map) {
    TaskRule rule;
    // Accepts the id as an integer or as a floating-point number, so 7 and 7.0 both give 7.
    // Anything else leaves the default 0.
    const Json id = valueAt(map, "id");
    if (id.is_number_integer())
        rule.id = id.get<qint64>();
    else if (id.is_number())
        rule.id = static_cast<qint64>(id.get<double>());
    rule.title = textAt(map, "title", textAt(map, "name"));
    // Kept beside the parsed form as the display name of a title that does not parse: "A\nB" is
    // shown as "A".
    rule.firstLine = rule.title.section(QLatin1Char('\n'), 0, 0);
    rule.enabled = isTrueAt(map, "enabled");
    rule.parsed = TaskScheduler::parseTitle(rule.title);
    return rule;
}

std::optional<QList<ExecRecord>> execRecordsFrom(const Json& payload, int limit) {
    // For a payload that is not an object the iterator is only a placeholder; the is_object() test
    // comes first in the condition below, so it is never dereferenced.
    const auto days = payload.is_object() ? payload.find("days") : payload.end();
    if (!payload.is_object() || days == payload.end() || !days->is_array())
        return std::nullopt;
    QList<ExecRecord> records;
    for (const Json& day : *days) {
        const auto entries = day.is_object() ? day.find("entries") : day.end();
        if (!day.is_object() || entries == day.end() || !entries->is_array())
            continue;
        for (const Json& entry : *entries) {
            // Malformed entries, other sessions and other roles are skipped one by one, so a
            // single bad entry does not cost the rest of the diary.
            if (!entry.is_object() || textAt(entry, "session_id") != QLatin1String("proactive") ||
                textAt(entry, "role") != QLatin1String("assistant"))
                continue;
            const QString text = textAt(entry, "text");
            if (text.isEmpty())
                continue;
            const Json ts = valueAt(entry, "ts");
            // An entry without a numeric time gets 0: it sorts behind those with a positive time,
            // and execTimeText() labels it as unknown.
            records.append({ts.is_number() ? ts.get<double>() : 0.0, text});
        }
    }
    // Sorting must come before the cut, since the diary's own order is not relied on: of 12
    // records with a limit of 10, the two oldest go. The stable sort keeps records with equal
    // times in diary order.
    std::stable_sort(records.begin(), records.end(),
                     [](const ExecRecord& a, const ExecRecord& b) { return a.ts > b.ts; });
    if (records.size() > limit)
        records.resize(limit);
    return records;
}

QString execTimeText(double ts) {
    if (ts <= 0)
        return QStringLiteral("时间未知");
    // The time is in seconds with a fraction, while Qt wants whole milliseconds: 1.5 becomes 1500.
    return QDateTime::fromMSecsSinceEpoch(std::llround(ts * 1000.0)).toString(QStringLiteral("MM-dd HH:mm"));
}

QString ruleSubtitle(const TaskRule& rule, const QMap<QString, QString>& lastRun) {
    // A title without a parsed time ends here, so its last run is not shown even if one is
    // recorded.
    if (!rule.parsed)
        return QStringLiteral("未设置每日时间 · 不会被自动执行");
    QString line = rule.parsed->timeLabel() + QStringLiteral(" 每天");
    if (!rule.parsed->description.isEmpty())
        line += QStringLiteral(" · ") + rule.parsed->description;
    // The map is keyed by the id as decimal text: rule 7 is looked up under "7".
    return line + QStringLiteral(" · 上次执行：") +
           lastRun.value(QString::number(rule.id), QStringLiteral("尚未执行"));
}

ScheduleController::ScheduleController(PersonaStore& store, PageRequest request, QObject* parent)
    : PageController(request, parent), _store(store), _request(std::move(request)) {
    // rules() and explanation() read the store on each call, so forwarding its signal is enough to
    // refresh the last-run texts and the assistant's name; no request is sent.
    connect(&_store, &PersonaStore::changed, this, &ScheduleController::changed);
    // Both coroutines start here and neither waits for the other; each has its own error member,
    // so one list can fail while the other shows.
    load(true);
    loadExecs();
}

QString ScheduleController::error() const {
    // A null string means no error, which is why load() clears with QString(). An empty but
    // non-null failure would still show the prefix.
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
    // remove() tells whether the row was in the set, so a single call both collapses an open row
    // and detects a closed one.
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
    // The editor gets a copy of the rule, so a reload that replaces _rules cannot change it while
    // it is open. Any row outside the list, not just -1, opens the editor for a new task.
    std::optional<TaskRule> rule;
    if (row >= 0 && row < _rules.size())
        rule = _rules[row];
    auto* editor = new TaskEditorController(rule, _request, owner);
    // Marks the object as owned by C++, so the QML engine's garbage collector leaves it alone; it
    // is deleted together with its parent `owner`.
    QQmlEngine::setObjectOwnership(editor, QQmlEngine::CppOwnership);
    return editor;
}

void ScheduleController::editorClosed() {
    load(false);
}

QCoro::Task<> ScheduleController::load(bool showSpinner) {
    // Without the spinner the present rows and error stay in place until the answer arrives.
    if (showSpinner) {
        _loading = true;
        _error = QString();
        emit changed();
    }
    const std::optional<PageReply> reply = co_await send(kTopic, actionPayload("list"));
    // With no reply to apply, the coroutine ends before it touches any member.
    if (!reply)
        co_return;
    QString failure;
    QList<TaskRule> rules;
    if (reply->raised()) {
        failure = *reply->failure;
    } else if (const std::optional<Json> list = reply->listAt("rules")) {
        for (const Json& rule : *list) {
            if (rule.is_object())
                rules.append(TaskRule::fromJson(rule));
        }
    } else {
        failure = badStateText(shapeText::kUnexpected);
    }
    _loading = false;
    _error = failure;
    // A failed load keeps the earlier rules, so taskRules() and openEditor() still have them. A
    // null `failure` is the mark of success, even when the list is empty.
    if (failure.isNull())
        _rules = std::move(rules);
    emit changed();
}

QCoro::Task<> ScheduleController::loadExecs() {
    std::optional<PageReply> reply = co_await send(QStringLiteral("memory_event"), actionPayload("diary"));
    if (!reply)
        co_return;
    // send() covers only its own wait. The thread-pool search below suspends a second time, so a
    // separate watch is needed for it.
    const Lifeline::Watch watch = this->watch();
    std::optional<QList<ExecRecord>> records;
    // The whole diary comes back; it is searched on the thread pool, off the event loop.
    if (!reply->raised())
        records = co_await QtConcurrent::run(execRecordsFrom, std::move(reply->payload), 10);
    if (!watch.alive())
        co_return;
    if (!records) {
        _execError = reply->raised() ? *reply->failure : badStateText(shapeText::kUnexpected);
    } else {
        _execError = QString();
        _execs = std::move(*records);
        // Expansion is remembered by row index, and new records shift the rows; keeping the set
        // would open the wrong entries. After a failure both the records and the set stay.
        _expanded.clear();
    }
    emit changed();
}

QCoro::Task<> ScheduleController::refreshNow() {
    // Taken before the first await, because load() may return after this controller is gone.
    const Lifeline::Watch watch = this->watch();
    co_await load(false);
    if (!watch.alive())
        co_return;
    co_await loadExecs();
    // Sent after failed loads too: failures are kept in the error members and do not stop the
    // refresh from finishing.
    if (watch.alive())
        emit refreshed();
}

TaskEditorController::TaskEditorController(std::optional<TaskRule> rule, PageRequest request, QObject* parent)
    : PageController(request, parent), _rule(std::move(rule)), _request(std::move(request)) {
    // A new task starts from the header's defaults: 09:00 and enabled. A rule without a parsed
    // time also keeps 09:00, and saving it writes that time into its title.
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
    // A time outside 00:00 to 23:59 changes nothing and sends no signal: 24:00 is dropped, not
    // wrapped to 00:00.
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
    // Guards against a second press while the requests of the first are still running, which would
    // add the task twice.
    if (_saving)
        co_return;
    if (_name.trimmed().isEmpty()) {
        emit toast(QStringLiteral("请填写任务名"), true);
        co_return;
    }
    const Lifeline::Watch watch = this->watch();
    _saving = true;
    emit changed();
    QString failure;
    try {
        // The sequence gets copies of all its inputs, so it no longer depends on this editor once
        // started.
        co_await saveSequence(_request, _rule, encodedTitle(), _enabled);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!watch.alive())
        co_return;
    if (failure.isNull()) {
        // _saving stays true after a success, so no further save can start between this signal and
        // the editor's end. Only the failure path below clears it, to allow another try.
        emit closed(true);
        co_return;
    }
    _saving = false;
    emit changed();
    emit toast(QStringLiteral("保存失败：") + failure, true);
}

QCoro::Task<> TaskEditorController::deleteNow() {
    // A task that was never saved has no id to delete.
    if (!_rule)
        co_return;
    Json remove = actionPayload("delete");
    remove["id"] = _rule->id;
    const std::optional<PageReply> reply = co_await send(kTopic, std::move(remove));
    if (!reply)
        co_return;
    // The reply itself is not read: only a failed request keeps the editor open.
    if (reply->raised())
        emit toast(QStringLiteral("删除失败：") + *reply->failure, true);
    else
        emit closed(true);
}

}  // namespace pavlune
