/*
 * Maps a payload's "action" to one kind of work: describing the sandbox, evaluating an expression,
 * the self-test, a shell command or an environment report. Evaluation and self-test share
 * _runCube, which also emits their outcome as a "sandbox_result" event. Resolving file names
 * against the shell runner's root is separate from this dispatch.
 */
#include "harness/code_task.h"

#include <QDir>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/core/backend_core.h"
#include "harness/embedded_backend.h"
#include "harness/env_report.h"
#include "harness/shell/shell_runner.h"

namespace pavlune {

QCoro::Task<Json> CodeTask::_codeTask(Json payload) const {
    // Has to come first: _describe is not a coroutine and reads the cube names without waiting for
    // a load.
    co_await _backend.sandbox().ensureLoaded();
    const QString action = BackendCore::_action(payload, QStringLiteral("query"));
    if (action == QLatin1String("query") || action == QLatin1String("describe"))
        co_return _describe();
    if (action == QLatin1String("run") || action == QLatin1String("eval"))
        co_return co_await _runCube(QStringLiteral("eval_expression"), std::move(payload));
    if (action == QLatin1String("run_test") || action == QLatin1String("selftest"))
        co_return co_await _runCube(QStringLiteral("run_test"), std::move(payload));
    if (action == QLatin1String("shell"))
        co_return co_await _backend._shellExec(std::move(payload));
    if (action == QLatin1String("env_report"))
        co_return co_await _envReport();
    co_return BackendCore::_err(QStringLiteral("未知 code_task 动作：") + action);
}

Json CodeTask::_describe() const {
    return BackendCore::_ok({{"backend", kBuiltinBackend},
                             {"isolate", true},
                             {"cubes", toJsonArray(_backend.sandbox().cubeNames())},
                             {"allowDegrade", false},
                             {"note",
                              "代码在内置沙箱中运行：每次操作都在独立的后台工作进程里执行，能力契约为资源 "
                              "assets/schema/cube_schema.json。"}});
}

QCoro::Task<Json> CodeTask::_runCube(QString cube, Json payload) const {
    Json arguments = Json::object();
    if (payload.is_object() && payload.contains("expression"))
        arguments["expression"] = u8(textAt(payload, "expression"));
    // Checked second so that "code" wins: with "expression" "1" and "code" "2", the cube receives
    // "2". With neither, it receives an empty object.
    if (payload.is_object() && payload.contains("code"))
        arguments["expression"] = u8(textAt(payload, "code"));
    const SandboxResult result = co_await _backend.sandbox().exec(std::move(cube), std::move(arguments));
    const Json answer = result.toJson();
    // Emitted whatever the outcome, and before the caller gets the same answer.
    _backend._emit(QStringLiteral("sandbox_result"), answer);
    co_return answer;
}

QCoro::Task<Json> CodeTask::_envReport() const {
    const QString environment = co_await _backend._sandboxEnvironment();
    co_return co_await EnvReport::_envReport(environment);
}

QString CodeTask::_resolveSandboxFile(const QString& path) const {
    if (QDir::isAbsolutePath(path))
        return path;
    // With root "/r", both "./a.txt" and "a.txt" give "/r/a.txt".
    const QString relative = path.startsWith(QLatin1String("./")) ? path.mid(2) : path;
    return _backend.shellRunner().sandboxRoot() + QLatin1Char('/') + relative;
}

}  // namespace pavlune
