#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/store/durable_file.h"

namespace pavlune {

class HarnessStore;

// The user's workflows ("workflows.json"): named lists of prompt, shell and knowledge steps that
// pass text on through "{{name}}" variables; runs them, logs each run in "workflow_runs" and tells
// the task scheduler which scheduled ones are due. Answers the topic "workflow".
//
// A run stamps its workflow only after its last step, and the scheduler's "run" gives up at the
// bridge's limit and asks for "due" again on its next tick; so "due" leaves out the workflows that
// have a run in flight, and a long scheduled run happens once.
class WorkflowEngine {
public:
    // A chat turn payload {text, session_id} to the chat reply map.
    using Chat = std::function<QCoro::Task<Json>(Json payload)>;
    // Runs {command, cwd, args} in the shell runner ("args" are the command's positional
    // parameters) and answers the shell result map.
    using Shell = std::function<QCoro::Task<Json>(Json request)>;
    // The knowledge libraries' context block for a query.
    using Knowledge = std::function<QCoro::Task<QString>(QString query)>;
    using Clock = std::function<QDateTime()>;

    static constexpr int kRunsShown = 80;
    static constexpr int kBatchLimit = 50;
    // A shell step keeps at most this many UTF-16 code units of output, in its run record and in its
    // variable: the run log is never trimmed and every later write of it carries the record along.
    static constexpr qsizetype kShellOutputCap = 64 * 1024;

    // `clock` is the local time (the system's when empty); `knowledge` may be empty, and then a
    // knowledge step fails.
    WorkflowEngine(HarnessStore& store, Chat chat, Shell shell, Knowledge knowledge = {}, Clock clock = {});
    ~WorkflowEngine();
    WorkflowEngine(const WorkflowEngine&) = delete;
    WorkflowEngine& operator=(const WorkflowEngine&) = delete;

    // The topic: the payload's "action" ("list" when it has none).
    QCoro::Task<Json> dispatch(Json payload) const;
    // One action of the topic; "未知工作流动作：" and the action for one it does not know.
    QCoro::Task<Json> handle(QString action, Json payload) const;

private:
    class RunMark;
    struct StepOutcome;

    void _fillActions();
    QString _now() const;
    // The document, read on first use and then kept: every change is written whole from here.
    Json& _load();
    // The stored definition with this id, or null.
    const Json* _find(const QString& id);
    // Writes the document with `workflows` and makes it the kept one; nothing changes when the
    // write fails.
    void _saveDefs(Json workflows);

    Json _list();
    Json _get(const Json& payload);
    Json _save(const Json& payload);
    Json _delete(const Json& payload);
    QCoro::Task<Json> _run(Json payload);
    QCoro::Task<Json> _batch(Json payload);
    Json _runs() const;
    Json _runDetail(const Json& payload) const;
    Json _export(const Json& payload);
    Json _due();
    QCoro::Task<StepOutcome> _step(QString type, QString input, Json variables, QString runId, QString cwd);
    void _stamp(const QString& id, const Json& run);

    HarnessStore& _store;
    Chat _chat;
    Shell _shell;
    Knowledge _knowledge;
    Clock _clock;
    ActionTable _actions;
    Json _document;
    bool _loaded = false;
    // The document file as last read or written here: one replaced since (a restored snapshot) is
    // read again before the next action, so no stale copy is written over it.
    FileIdentity _identity;
    // Workflow id to the number of its runs in flight.
    QHash<QString, int> _inFlight;
    // Last: a run still waiting for a step when the engine goes must not touch it afterwards.
    Lifeline _lifeline;
};

}  // namespace pavlune
