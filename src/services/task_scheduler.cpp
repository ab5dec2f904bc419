/*
 * Runs one pass over the scheduled work per timer tick, as coroutines on the event loop. A pass
 * asks the backend for the rules, sends a chat turn for the tasks that are due, then runs the due
 * workflows and finally triggers the queue. These requests go through `_send`, and an exception
 * from the rules, tasks or workflows travels up to `checkNow`, which ends the pass. `_busy` keeps
 * passes from overlapping, and the store's last-run days keep a task from firing twice on one day.
 */
#include "services/task_scheduler.h"

#include <QRegularExpression>
#include <cmath>

#include "bridge/backend_client.h"
#include "harness/core/log_categories.h"
#include "harness/core/pool_release.h"
#include "services/persona_store.h"

namespace pavlune {

namespace {

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString promptFor(const ParsedTask& task) {
    const QString head =
        QStringLiteral("【定时任务 · ") + task.name + QStringLiteral("】现在是约定时间 ") + task.timeLabel();
    if (task.description.isEmpty())
        return head + QStringLiteral("，请执行这项任务并把结果如实汇报。");
    return head + QStringLiteral("。\n任务说明：") + task.description +
           QStringLiteral("\n请执行这项任务并把结果如实汇报。");
}

// A list entry of a reply: a missing list is empty; any other value is not a list.
std::optional<Json> listAt(const Json& reply, const char* key) {
    const Json value = valueAt(reply, key);
    if (value.is_null())
        return Json::array();
    if (!value.is_array())
        return std::nullopt;
    return value;
}

// The parameters are taken by value because they must live in the coroutine across the `co_await`.
// The QPointer turns null when the client is destroyed, so a late call throws instead of using a
// dead object.
QCoro::Task<Json> sendThrough(QPointer<BackendClient> client, QString topic, Json payload) {
    if (!client)
        throw BackendNotConnected();
    BridgeEnvelope reply = co_await client->sendControl(topic, payload);
    co_return std::move(reply.payload);
}

}  // namespace

QString ParsedTask::timeLabel() const {
    return twoDigits(hour) + ":" + twoDigits(minute);
}

TaskScheduler::TaskScheduler(BackendClient* client, PersonaStore& store, Send send, Clock clock,
                             std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent),
      _client(client),
      _store(store),
      _send(std::move(send)),
      _clock(std::move(clock)),
      _interval(interval) {
    // The lambda captures a copy of the guarded pointer and not `this`, so it does not depend on
    // the scheduler's lifetime.
    if (!_send)
        _send = [client = _client](QString topic, Json payload) {
            return sendThrough(client, topic, payload);
        };
    if (!_clock)
        _clock = [] { return QDateTime::currentDateTime(); };
}

void TaskScheduler::start() {
    if (_timer)
        return;
    _timer = new QTimer(this);
    _timer->setInterval(_interval);
    connect(_timer, &QTimer::timeout, this, [this] { checkNow(); });
    _timer->start();
}

void TaskScheduler::dispose() {
    if (!_timer)
        return;
    _timer->stop();
    // Deleted later and not at once, since this may be called while the timer's own `timeout` is
    // being handled. With `_timer` null again, `running` is false and `start` can make a new
    // timer.
    _timer->deleteLater();
    _timer = nullptr;
}

void TaskScheduler::_setBusy(bool busy) {
    if (_busy == busy)
        return;
    _busy = busy;
    emit busyChanged();
}

QCoro::Task<> TaskScheduler::checkNow() {
    // A pass waits for replies and can outlast the interval; ticks that come meanwhile end here
    // and are not queued up.
    if (_busy)
        co_return;
    _setBusy(true);
    try {
        co_await _pass();
    } catch (const std::exception& error) {
        // The next tick tries again; tasks already recorded stay recorded.
        qCDebug(lcServices) << "scheduler pass ended early:" << error.what();
    }
    // Reached after a caught failure too; otherwise `_busy` would stay set and block all later
    // passes.
    _setBusy(false);
}

QCoro::Task<> TaskScheduler::_pass() {
    const Json listing = {{"action", "list"}};
    const Json reply = co_await _send(QStringLiteral("proactive_task"), listing);
    if (!isTrueAt(reply, "ok"))
        co_return;
    const std::optional<Json> rules = listAt(reply, "rules");
    if (!rules)
        co_return;
    // The clock is read once, so the whole list is judged against the same moment and day key,
    // even when chat turns run past midnight.
    if (!co_await _runDueTasks(*rules, _clock()))
        co_return;
    if (!co_await _runDueWorkflows())
        co_return;
    // Caught here so that a failure of this last step is logged as its own and does not count as a
    // pass that ended early.
    try {
        const Json queue = {{"action", "queue"}};
        Json reply = co_await _send(QStringLiteral("super_agent"), queue);
        // Nobody reads it, and it lists every queued ticket: freeing it is no work for the loop.
        releaseOnPool(std::move(reply));
    } catch (const std::exception& error) {
        qCDebug(lcServices) << "coordinator queue not worked:" << error.what();
    }
}

QCoro::Task<bool> TaskScheduler::_runDueTasks(Json rules, QDateTime now) {
    const QString today = dayKey(now.date());
    for (const Json& rule : rules) {
        if (!isTrueAt(rule, "enabled"))
            continue;
        // Rules whose title does not carry a time in the "name @H:MM" form are not daily tasks for
        // this scheduler and are skipped.
        const std::optional<ParsedTask> task = parseTitle(textAt(rule, "title", textAt(rule, "name")));
        if (!task)
            continue;
        const QString id = textAt(rule, "id");
        if (id.isEmpty() || _store.taskLastRun().value(id) == today)
            continue;
        // Due means at or after the time, not exactly on it: a 09:30 task first seen at 14:00
        // still runs that day, while at 09:29 it waits.
        const QDateTime due(now.date(), QTime(task->hour, task->minute));
        if (now < due)
            continue;
        // `ts` is the rule's creation time in seconds, possibly with a fraction, so 1.5 becomes
        // 1500 ms. A task for 09:00 created at 10:00 has missed today's time and first runs
        // tomorrow. Without a numeric `ts` this check is left out.
        const Json ts = valueAt(rule, "ts");
        if (ts.is_number()) {
            const auto created =
                QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ts.get<double>() * 1000.0)));
            if (due < created)
                continue;
        }
        co_await _runTask(today, id, *task);
    }
    co_return true;
}

// When the send throws, `ran` is not emitted and the rest of the pass is dropped; tasks not yet
// reached are still unrecorded and get their turn on the next tick.
QCoro::Task<> TaskScheduler::_runTask(QString dayKey, QString id, ParsedTask task) {
    // Recorded first: a task whose chat turn fails is not tried again that day.
    _store.setTaskLastRun(id, dayKey);
    const Json chat = {{"text", u8(promptFor(task))}, {"session_id", "proactive"}};
    co_await _send(QStringLiteral("chat"), chat);
    emit ran(QStringLiteral("task"), id);
}

QCoro::Task<bool> TaskScheduler::_runDueWorkflows() {
    const Json ask = {{"action", "due"}};
    const Json reply = co_await _send(QStringLiteral("workflow"), ask);
    // A refused request counts as nothing due, so the queue step still follows; a `due` that is
    // not a list returns false below and skips it.
    if (!isTrueAt(reply, "ok"))
        co_return true;
    const std::optional<Json> due = listAt(reply, "due");
    if (!due)
        co_return false;
    for (const Json& workflow : *due) {
        const QString id = textAt(workflow, "id");
        if (!workflow.is_object() || id.isEmpty())
            continue;
        const Json run = {{"action", "run"}, {"id", u8(id)}};
        co_await _send(QStringLiteral("workflow"), run);
        emit ran(QStringLiteral("workflow"), id);
    }
    co_return true;
}

QString TaskScheduler::encodeTitle(const QString& name, const QString& time, const QString& description) {
    QString title = name.trimmed() + QStringLiteral(" @") + time;
    const QString text = description.trimmed();
    if (!text.isEmpty())
        title += "\n" + text;
    return title;
}

// "Report @9:05" followed by a line "Sum up" gives name "Report", 9, 5 and description "Sum up".
// The time must end the first line, so in "A @8:00 @9:30" the last one counts and the name is "A
// @8:00".
std::optional<ParsedTask> TaskScheduler::parseTitle(const QString& title) {
    static const QRegularExpression form(QStringLiteral(R"(^(.*?)\s*@([0-9]{1,2}):([0-9]{2})\s*$)"));
    const QStringList lines = title.split('\n');
    const QRegularExpressionMatch match = form.match(lines.first());
    if (!match.hasMatch())
        return std::nullopt;
    ParsedTask task;
    task.hour = match.captured(2).toInt();
    task.minute = match.captured(3).toInt();
    // The pattern lets through any digits, so the range is checked here: 23:59 passes, 24:00 and
    // 9:60 do not.
    if (task.hour > 23 || task.minute > 59)
        return std::nullopt;
    task.name = match.captured(1).trimmed();
    if (task.name.isEmpty())
        return std::nullopt;
    task.description = lines.mid(1).join('\n').trimmed();
    return task;
}

// 7 March 2025 gives "2025-03-07". Stored last-run days are compared with this text, so a changed
// format would make tasks that already ran today look as if they had not.
QString TaskScheduler::dayKey(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(date.month()), twoDigits(date.day()));
}

}  // namespace pavlune
