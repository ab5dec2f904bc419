#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "harness/core/action_table.h"
#include "harness/core/backend_context.h"
#include "harness/core/json.h"

namespace pavlune {

// The "code_task" topic: named operations of the contract-gated sandbox, a shell command and the
// environment report of the host. Other subsystems add their own actions through `actions()`.
class CodeTask {
public:
    explicit CodeTask(BackendContext context);

    void registerTopics(TopicTable& topics) const;
    // The topic's actions ("query" when the payload names none).
    ActionTable& actions() { return _actions; }

    // Waits for the sandbox contract, then answers one action. A sandbox refusal is thrown on, so
    // the dispatcher reports it and no "sandbox_result" is emitted.
    QCoro::Task<Json> _codeTask(Json payload) const;

    // The path of a file named relative to the sandbox folder (absolute paths as they are). The file
    // is neither created nor checked.
    QString _resolveSandboxFile(const QString& path) const;

private:
    Json _describe() const;
    QCoro::Task<Json> _runCube(QString cube, Json payload) const;
    QCoro::Task<Json> _envReport() const;

    BackendContext _context;
    ActionTable _actions;
};

}  // namespace pavlune
