/*
 * Checks an operation against the contract and only then passes it to the worker pool. The gates
 * go in order from declaration to backend to capabilities, and the first that fails throws, so a
 * refused operation takes no worker. What passes becomes an object with the keys cube, args and
 * root.
 */
#include "agent/sandbox/sandboxed_execution_env.h"

namespace pavlune {

const QStringList SandboxedExecutionEnv::kGrantedCapabilities = {"isolatedExec", "safeEval", "fsRead"};

SandboxedExecutionEnv::SandboxedExecutionEnv(CubeContract contract, SandboxWorkerPool& workers)
    : _contract(std::move(contract)), _workers(workers) {}

void SandboxedExecutionEnv::checkGates(const QString& cube) const {
    const CubeSpec* spec = _contract.find(cube);
    // Must come first, since the later gates read through spec.
    if (!spec) {
        throw RefusalError("unknown-cube",
                           "契约未声明该操作，拒绝执行（零执行）。如需启用请在 cube_schema.json 声明。");
    }
    if (spec->backend != QLatin1String(kBuiltinBackend)) {
        throw RefusalError("unsupported-backend", QStringLiteral("操作 ") + cube + " 要求后端 \"" +
                                                      spec->backend + "\"，本构建仅内置 " + kBuiltinBackend +
                                                      " 后端，拒绝执行。");
    }
    // Gathers all the gaps before refusing, so the text names each: requirements fsRead and a
    // made-up netSend leave just netSend here.
    QStringList missing;
    for (const QString& capability : spec->requirements) {
        if (!kGrantedCapabilities.contains(capability))
            missing << capability;
    }
    if (missing.isEmpty())
        return;
    // allowDegrade only changes how the refusal reads: a cube never runs without its capabilities.
    if (spec->allowDegrade || _contract.allowDegrade) {
        throw RefusalError("capability-missing-degraded",
                           QStringLiteral("能力缺失 ") + missing.join(", ") +
                               "；已显式 allowDegrade，但本构建不静默执行未授权操作。",
                           true);
    }
    throw RefusalError("capability-missing",
                       QStringLiteral("操作 ") + cube + " 所需能力未供给：" + missing.join(", ") +
                           "。拒绝执行（零执行、零暂存）。若确需降级，请在契约显式 allowDegrade: true。");
}

QCoro::Task<SandboxResult> SandboxedExecutionEnv::exec(QString cube, Json args, QString root) {
    // Throws inside the coroutine, so the caller meets the refusal when it awaits the task.
    checkGates(cube);
    Json request = Json::object();
    request["cube"] = u8(cube);
    request["args"] = std::move(args);
    request["root"] = u8(root);
    co_return co_await _workers.run(std::move(request));
}

}  // namespace pavlune
