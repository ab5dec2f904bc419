/*
 * Loads the capability contract on demand and sends operations through the environment built from
 * it. exec first awaits ensureLoaded, which records a failure instead of throwing; a missing _env
 * then turns that record into a refusal. evaluate sits on exec and turns refusals into an ordinary
 * answer.
 */
#include "agent/sandbox/sandboxed_shell.h"

#include "harness/core/error_text.h"
#include "harness/core/signal_wait.h"
#include "harness/store/harness_store.h"

namespace pavlune {

SandboxedShell& SandboxedShell::instance() {
    static SandboxedShell shell;
    return shell;
}

SandboxedShell::SandboxedShell(ContractLoader loader, QObject* parent)
    : QObject(parent), _loader(std::move(loader)) {}

SandboxedShell::~SandboxedShell() = default;

QCoro::Task<> SandboxedShell::ensureLoaded() {
    if (_loading) {
        // An operation arriving during the first load must not be refused for lack of a contract.
        while (_loading)
            co_await signalWithin(this, &SandboxedShell::changed);
        co_return;
    }
    if (_loaded)
        co_return;
    // Set before the first suspension, so a second caller finds it and waits rather than loading
    // too.
    _loading = true;
    emit changed();
    try {
        CubeContract contract = co_await _loader();
        _env = std::make_unique<SandboxedExecutionEnv>(std::move(contract), _workers);
        _loaded = true;
        _loadError.reset();
    } catch (...) {
        _loaded = false;
        _loadError = QStringLiteral("能力契约加载失败：") + currentErrorText();
    }
    // Cleared before the signal: waiters woken by it test the flag again and would otherwise go on
    // waiting.
    _loading = false;
    emit changed();
}

QCoro::Task<SandboxResult> SandboxedShell::exec(QString cube, Json args) {
    co_await ensureLoaded();
    if (!_env) {
        throw RefusalError("no-contract", _loadError.value_or("能力契约未加载，沙箱处于拒绝态（零执行）。"));
    }
    co_return co_await _env->exec(std::move(cube), std::move(args), root());
}

QString SandboxedShell::root() const {
    return _root.value_or(HarnessStore::instance().sub(QStringLiteral("sandbox")));
}

// Only refusals become an error text; a worker that cannot start still throws std::runtime_error
// to the caller.
QCoro::Task<MiniShell::Evaluation> SandboxedShell::evaluate(QString expression) {
    const Json arguments = {{"expression", u8(expression)}};
    try {
        const SandboxResult result = co_await exec(QStringLiteral("eval_expression"), arguments);
        co_return MiniShell::Evaluation{result.ok, result.stdoutText, result.error.value_or(QString())};
    } catch (const RefusalError& refusal) {
        co_return MiniShell::Evaluation{false, {}, QString::fromStdString(refusal.what())};
    }
}

QStringList SandboxedShell::cubeNames() const {
    return _env ? _env->contract().names() : QStringList();
}

}  // namespace pavlune
