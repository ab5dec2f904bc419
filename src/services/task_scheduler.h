#pragma once

#include <qcoro/qcorotask.h>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

class BackendClient;
class PersonaStore;

// A scheduled task as its rule title carries it: "name @H:MM" on the first line, the description
// on the lines after.
struct ParsedTask {
    QString name;
    int hour = 0;
    int minute = 0;
    QString description;

    // "HH:MM".
    QString timeLabel() const;
};

// The in-app clock of unattended work. Every tick it fires the daily scheduled tasks that are due
// (each becomes a chat turn of the built-in agent in session "proactive"), runs the workflows the
// workflow service reports due, and lets the coordinator work its queue. The day each task last
// ran is kept in the settings record, so a task runs at most once a day.
class TaskScheduler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
    // Sends one control topic and answers the reply payload; throws when the bridge fails.
    using Send = std::function<QCoro::Task<Json>(QString topic, Json payload)>;
    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds kInterval{30000};

    // Sends through `client` (which must outlive the scheduler) unless `send` is given.
    TaskScheduler(BackendClient* client, PersonaStore& store, Send send = {}, Clock clock = {},
                  std::chrono::milliseconds interval = kInterval, QObject* parent = nullptr);

    // Starts the periodic tick; the first pass comes one interval later. A second call does nothing.
    void start();
    // One pass; returns at once when a pass is already running.
    QCoro::Task<> checkNow();
    // Stops the tick; a running pass finishes on its own.
    void dispose();

    bool busy() const { return _busy; }
    bool running() const { return _timer != nullptr; }

    static QString encodeTitle(const QString& name, const QString& time, const QString& description);
    static std::optional<ParsedTask> parseTitle(const QString& title);
    // The day key of a local date: year (at least four digits), month and day, joined by "-".
    static QString dayKey(const QDate& date);

signals:
    void busyChanged();
    // A scheduled task (`kind` "task", the rule id) or a workflow ("workflow", its id) has run.
    void ran(const QString& kind, const QString& id);

private:
    QCoro::Task<> _pass();
    // False when the rest of the pass is to be skipped.
    QCoro::Task<bool> _runDueTasks(Json rules, QDateTime now);
    QCoro::Task<> _runTask(QString dayKey, QString id, ParsedTask task);
    QCoro::Task<bool> _runDueWorkflows();
    void _setBusy(bool busy);

    QPointer<BackendClient> _client;
    PersonaStore& _store;
    Send _send;
    Clock _clock;
    std::chrono::milliseconds _interval;
    QTimer* _timer = nullptr;
    bool _busy = false;
};

}  // namespace pavlune
