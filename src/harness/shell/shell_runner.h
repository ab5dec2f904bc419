#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "harness/core/json.h"
#include "harness/shell/mini_shell.h"
#include "harness/shell/shell_script_builder.h"

namespace pavlune {

class HarnessStore;

// Runs every shell command of the backend: on the SSH host when the sandbox environment names SSH,
// else in the local system shell inside the sandbox folder, and in the built-in shell for the
// terminal's own commands (help, clear, arithmetic) or when the system shell cannot run.
class ShellRunner {
public:
    // The SSH host's runner: (command, remote cwd) to a result map; it answers failures as maps.
    using SshRun = std::function<QCoro::Task<Json>(QString command, QString cwd)>;

    struct Limits {
        // How long a local command may run before its process group is killed (exit code 124).
        std::chrono::milliseconds run = std::chrono::seconds(60);
        // How long to wait, after that kill, for the process to be gone and its output in.
        std::chrono::milliseconds drain = std::chrono::seconds(3);
        // How much of each of a command's outputs is kept; the rest is dropped and the result says so.
        qint64 outputCap = kOutputCap;
    };
    static constexpr qint64 kOutputCap = 4LL * 1024 * 1024;
    static const QString kCutNote;

    ShellRunner(HarnessStore& store, MiniShell::Evaluator evaluator);

    void setSshRunner(SshRun run) { _sshRun = std::move(run); }
    void setLimits(const Limits& limits) { _limits = limits; }
    // The interpreter to start instead of the platform's; empty for the platform's own.
    void setProgram(const QString& program) { _program = program; }

    // The store's "sandbox" folder: every local command runs in it or below it.
    QString sandboxRoot() const;

    // Runs request {"command", "cwd", "args"} and answers a shell result map ({"ok": false, "error":
    // "命令为空"} for an empty command). A local "cwd" that does not exist falls back to the sandbox
    // folder; one that exists outside it (through ".." or a link) is refused. "args", texts, are the
    // command's positional parameters: they reach the shell as data, never as shell text.
    QCoro::Task<Json> exec(Json request);

    // The environment name under "environment" in "sandbox_policy.json", "内置沙箱" when unset.
    QCoro::Task<QString> sandboxEnvironment() const;

    // Runs the command in the system shell in folder `dir`, reporting `cwd` back unchanged.
    // Nothing when the shell cannot be started there (the caller falls back to the built-in shell).
    QCoro::Task<std::optional<Json>> realShellExec(ShellCommand command, QString dir, QString cwd) const;

private:
    QCoro::Task<Json> runOnSsh(QString command, QString cwd) const;

    HarnessStore& _store;
    MiniShell _mini;
    SshRun _sshRun;
    Limits _limits;
    QString _program;
};

}  // namespace pavlune
