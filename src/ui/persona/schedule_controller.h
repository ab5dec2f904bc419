#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <optional>

#include "harness/core/async.h"
#include "services/task_scheduler.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

class PersonaStore;

// One proactive rule of the backend as a daily scheduled task.
struct TaskRule {
    qint64 id = 0;
    QString title;
    QString firstLine;
    bool enabled = false;
    std::optional<ParsedTask> parsed;

    static TaskRule fromJson(const Json& map);
    // The parsed name, else the first line of the title.
    QString displayName() const { return parsed ? parsed->name : firstLine; }
};

// The answer of one scheduled run, read back from the diary.
struct ExecRecord {
    double ts = 0;
    QString text;
};

// The assistant's replies of the session "proactive" in a diary reply, newest first, at most
// `limit`; none when the reply has no "days" list.
std::optional<QList<ExecRecord>> execRecordsFrom(const Json& payload, int limit = 10);

// "MM-dd HH:mm" of a run, local time; "时间未知" for a time of 0 or less.
QString execTimeText(double ts);

// The line under a rule: its time, description and the day it last ran.
QString ruleSubtitle(const TaskRule& rule, const QMap<QString, QString>& lastRun);

// The scheduled-tasks sub-page: the rules, the ten newest results of scheduled runs, and the
// editors it opens. Rebuilt whenever the settings record changes (the scheduler recorded a run).
class ScheduleController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the persona page controller")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // "任务读取失败：" and the failure's text; empty unless the error view shows.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Rows: {"title", "subtitle", "enabled", "morning", "tag"}.
    Q_PROPERTY(QVariantList rules READ rules NOTIFY changed)
    Q_PROPERTY(QString execError READ execError NOTIFY changed)
    // Rows: {"time", "text", "expanded"}.
    Q_PROPERTY(QVariantList execs READ execs NOTIFY changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
public:
    ScheduleController(PersonaStore& store, PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    QString error() const;
    QVariantList rules() const;
    QString execError() const;
    QVariantList execs() const;
    QString explanation() const;
    const QList<TaskRule>& taskRules() const { return _rules; }

    Q_INVOKABLE void toggleExpanded(int row);
    Q_INVOKABLE void retryExecs();
    // The pull-down refresh: the rules, then the executions.
    Q_INVOKABLE void refresh();
    // The editor of the rule at `row`, or of a new task for -1, owned by `owner` (the page item).
    Q_INVOKABLE QObject* openEditor(int row, QObject* owner);
    // An editor has closed, whatever its result: the rules are read again.
    Q_INVOKABLE void editorClosed();

    QCoro::Task<> load(bool showSpinner);
    QCoro::Task<> loadExecs();
    QCoro::Task<> refreshNow();

signals:
    void changed();
    void refreshed();

private:
    PersonaStore& _store;
    PageRequest _request;  // handed on to the editors
    QList<TaskRule> _rules;
    bool _loading = true;
    QString _error;
    QList<ExecRecord> _execs;
    QString _execError;
    QSet<int> _expanded;
};

// The editor of one scheduled task: name, daily time, description and, for an existing task, the
// switch; saves it as a rule title and deletes it.
class TaskEditorController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the schedule controller")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool existing READ existing CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    Q_PROPERTY(int hour READ hour NOTIFY changed)
    Q_PROPERTY(int minute READ minute NOTIFY changed)
    Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString deleteTitle READ deleteTitle CONSTANT)
public:
    TaskEditorController(std::optional<TaskRule> rule, PageRequest request, QObject* parent = nullptr);

    QString title() const;
    bool existing() const { return _rule.has_value(); }
    const QString& name() const { return _name; }
    void setName(const QString& name);
    const QString& description() const { return _desc; }
    void setDescription(const QString& description);
    int hour() const { return _hour; }
    int minute() const { return _minute; }
    QString timeLabel() const;
    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled);
    bool saving() const { return _saving; }
    QString deleteTitle() const;
    // The title the task is saved under.
    QString encodedTitle() const;

    // A time the picker chose; values outside a day are refused.
    Q_INVOKABLE void setTime(int hour, int minute);
    Q_INVOKABLE void save();
    // After the confirmation.
    Q_INVOKABLE void deleteTask();

    QCoro::Task<> saveNow();
    QCoro::Task<> deleteNow();

signals:
    void changed();
    void closed(bool result);
    void toast(const QString& text, bool error);

private:
    std::optional<TaskRule> _rule;
    // A save's requests run to their end when the editor closes meanwhile, so that a renamed task
    // is never left both added and kept; only their outcome is dropped.
    PageRequest _request;
    QString _name;
    QString _desc;
    int _hour = 9;
    int _minute = 0;
    bool _enabled = true;
    bool _saving = false;
};

}  // namespace pavlune
