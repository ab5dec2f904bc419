#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "agent/sandbox/cube_schema.h"
#include "agent/sandbox/sandbox_result.h"
#include "agent/sandbox/sandbox_worker_pool.h"
#include "agent/sandbox/sandboxed_execution_env.h"
#include "harness/shell/mini_shell.h"

namespace pavlune {

// The contract-gated sandbox runner of the process. Nothing runs until the capability contract is
// loaded; every permitted operation runs in a worker process, kept between operations and ended
// when its watchdog fires or it misbehaves. A refusal is never a result: it is thrown as
// RefusalError.
//
// Listeners of `changed` hear when a contract load starts and when it ends.
class SandboxedShell : public QObject {
    Q_OBJECT
public:
    using ContractLoader = std::function<QCoro::Task<CubeContract>()>;

    // The runner of the process over the shipped contract, created idle on first use.
    static SandboxedShell& instance();

    // A runner over another contract source; the process uses `instance`.
    explicit SandboxedShell(ContractLoader loader = &CubeContract::load, QObject* parent = nullptr);
    ~SandboxedShell() override;

    // Loads the contract unless it is loaded. A call made while a load is under way waits for that
    // load. A failed load is kept as the load error and tried again at the next call.
    QCoro::Task<> ensureLoaded();

    // Runs the operation `cube` with `args` (a map). Throws RefusalError for every refusal.
    QCoro::Task<SandboxResult> exec(QString cube, Json args = Json::object());

    // The built-in shell's arithmetic through the "eval_expression" operation; a refusal is answered
    // as the evaluation's error.
    QCoro::Task<MiniShell::Evaluation> evaluate(QString expression);

    // The declared operations in the contract's order; empty until a contract is loaded.
    QStringList cubeNames() const;

    bool isLoading() const { return _loading; }
    bool isLoaded() const { return _loaded; }
    const std::optional<QString>& loadError() const { return _loadError; }

    // The folder the operations are confined to: the process data folder's "sandbox" unless set.
    QString root() const;
    void setRoot(QString root) { _root = std::move(root); }

    // Where workers come from and how long they may run (tests shorten the watchdog).
    void setWorkerLaunch(WorkerLaunch launch) { _workers.setLaunch(std::move(launch)); }

signals:
    void changed();

private:
    ContractLoader _loader;
    SandboxWorkerPool _workers;
    std::unique_ptr<SandboxedExecutionEnv> _env;
    bool _loading = false;
    bool _loaded = false;
    std::optional<QString> _loadError;
    std::optional<QString> _root;
};

}  // namespace pavlune
