/*
 * Answers the "code_task" topic by sending a payload to one of the actions registered in the
 * constructor. A request first waits for the sandbox contract, then goes through the action table
 * to a named sandbox operation, the shell or the environment probe. Sandbox results are also
 * emitted as an event, while the other actions only return their answer.
 */
#include "harness/system/code_task.h"

#include <QDir>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/core/backend_core.h"
#include "harness/shell/shell_runner.h"
#include "harness/system/env_report.h"

namespace pavlune {

// The handlers capture `this`, so the object must stay at its address and outlive the table's use:
// handlers in a copied or moved instance would still call the first one.
CodeTask::CodeTask(BackendContext context)
    : _context(std::move(context)),
      _actions(QStringLiteral("未知 code_task 动作："), QStringLiteral("query")) {
    const ActionTable::Handler describe = [this](Json) -> QCoro::Task<Json> { co_return _describe(); };
    _actions.on({"query", "describe"}, describe)
        .on({"run", "eval"},
            [this](Json payload) { return _runCube(QStringLiteral("eval_expression"), std::move(payload)); })
        .on({"run_test", "selftest"},
            [this](Json payload) { return _runCube(QStringLiteral("run_test"), std::move(payload)); })
        .on("shell", [this](Json payload) { return _context.shell.exec(std::move(payload)); })
        .on("env_report", [this](Json) { return _envReport(); });
}

void CodeTask::registerTopics(TopicTable& topics) const {
    topics.add("code_task", [this](Json payload) { return _codeTask(std::move(payload)); });
}

QCoro::Task<Json> CodeTask::_codeTask(Json payload) const {
    // Has to come before the dispatch: _describe reads the cube names without waiting, and they
    // come from the loaded contract.
    co_await _context.sandbox().ensureLoaded();
    co_return co_await _actions.dispatch(std::move(payload));
}

Json CodeTask::_describe() const {
    return BackendCore::_ok({{"backend", kBuiltinBackend},
                             {"isolate", true},
                             {"cubes", toJsonArray(_context.sandbox().cubeNames())},
                             {"allowDegrade", false},
                             {"note",
                              "代码在内置沙箱中运行：每次操作都在独立的后台工作进程里执行，能力契约为资源 "
                              "assets/schema/cube_schema.json。"}});
}

QCoro::Task<Json> CodeTask::_runCube(QString cube, Json payload) const {
    // Only the expression is passed on; other payload keys are dropped. With neither "expression"
    // nor "code" the sandbox gets an empty object.
    Json arguments = Json::object();
    if (payload.is_object() && payload.contains("expression"))
        arguments["expression"] = u8(textAt(payload, "expression"));
    // Runs second, so "code" wins when both are given: expression "1+1" with code "2*3" evaluates
    // "2*3".
    if (payload.is_object() && payload.contains("code"))
        arguments["expression"] = u8(textAt(payload, "code"));
    const SandboxResult result = co_await _context.sandbox().exec(std::move(cube), std::move(arguments));
    const Json answer = result.toJson();
    // Emitted before the return, so listeners are told before the caller has the answer; both get
    // the same JSON.
    _context.emitEvent(QStringLiteral("sandbox_result"), answer);
    co_return answer;
}

QCoro::Task<Json> CodeTask::_envReport() const {
    const QString environment = co_await _context.shell.sandboxEnvironment();
    co_return co_await EnvReport::_envReport(environment);
}

QString CodeTask::_resolveSandboxFile(const QString& path) const {
    if (QDir::isAbsolutePath(path))
        return path;
    // Strips one leading "./", so "./a.txt" and "a.txt" name the same file under the sandbox root.
    const QString relative = path.startsWith(QLatin1String("./")) ? path.mid(2) : path;
    return _context.shell.sandboxRoot() + QLatin1Char('/') + relative;
}

}  // namespace pavlune
