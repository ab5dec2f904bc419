/*
 * Takes a command request and decides where it runs. exec rejects empty text, makes the sandbox
 * folder, then picks the SSH host or a local run by the environment's name. A local command for
 * the system shell first gets a folder inside the sandbox, then goes to realShellExec, and moves
 * on to the built-in shell if no process starts. Refusals and failed commands come back as result
 * maps, while a sandbox folder that cannot be made throws StoreError.
 */
#include "harness/shell/shell_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <memory>

#include "harness/core/backend_core.h"
#include "harness/core/json_args.h"
#include "harness/core/log_categories.h"
#include "harness/shell/sandbox_path.h"
#include "harness/shell/sandbox_policy.h"
#include "harness/shell/shell_result.h"
#include "harness/shell/system_shell.h"
#include "harness/store/harness_store.h"

namespace pavlune {

const QString ShellRunner::kCutNote = QStringLiteral("…（输出超过 %1 KiB，其余部分已丢弃）");

namespace {

QString relativeCwd(const QString& realRoot, const QString& dir) {
    if (dir == realRoot)
        return QStringLiteral(".");
    const QString relative = QDir(realRoot).relativeFilePath(dir);
    return relative.isEmpty() ? QStringLiteral(".") : relative;
}

// Makes the sandbox folder `root` when it is missing.
void makeFolder(const QString& root) {
    if (!QFileInfo(root).isDir() && !QDir().mkpath(root))
        throw StoreError(QStringLiteral("无法创建沙箱目录：") + root);
}

}  // namespace

// The store is kept by reference and must outlive the runner.
ShellRunner::ShellRunner(HarnessStore& store, MiniShell::Evaluator evaluator)
    : _store(store), _mini(std::move(evaluator)) {}

QString ShellRunner::sandboxRoot() const {
    return QDir::cleanPath(_store.root() + "/sandbox");
}

QCoro::Task<QString> ShellRunner::sandboxEnvironment() const {
    return SandboxPolicy(_store).environment();
}

QCoro::Task<Json> ShellRunner::exec(Json request) {
    const ShellCommand command{textAt(request, "command").trimmed(), textsAt(request, "args")};
    if (command.script.isEmpty())
        co_return BackendCore::_err(QStringLiteral("命令为空"));
    const QString root = sandboxRoot();
    makeFolder(root);
    QString cwd = textAt(request, "cwd", QStringLiteral("."));
    // The match is case-sensitive and finds SSH anywhere in the name.
    const bool ssh = (co_await sandboxEnvironment()).contains(QStringLiteral("SSH"));
    const QString word = MiniShell::commandWord(command.script);
    // A command with arguments refers to them, which only a real shell can resolve.
    const bool terminalOwn = command.arguments.isEmpty() &&
                             (word == "clear" || word == "help" || MiniShell::isArithmetic(command.script));
    if (ssh) {
        // cwd names a remote folder here; only the terminal's own commands stay local.
        if (!terminalOwn)
            co_return co_await runOnSsh(command.standalone(), cwd);
        // terminalOwn implies no arguments, so the script is the whole command.
        co_return co_await _mini.run(command.script, root, cwd, true);
    }
    // The terminal's own commands in the sandbox folder itself reach no other folder: none is resolved.
    if (terminalOwn && cwd == QLatin1String("."))
        co_return co_await _mini.run(command.standalone(), root, cwd, false);
    const QString realRoot = realFolder(root);
    QString dir = realRoot;
    const QString candidate = QDir::isAbsolutePath(cwd) ? cwd : root + "/" + cwd;
    // Most commands run in the sandbox folder itself, whose real path is known already.
    if (cwd != QLatin1String(".") && QFileInfo(candidate).isDir()) {
        dir = realPathInside(realRoot, candidate);
        // An empty path must stop here: passed on, it would make realShellExec find no folder, and
        // the command would still go to the built-in shell.
        if (dir.isEmpty()) {
            co_return ShellResult::ofMessage(false, QStringLiteral("路径越界被拒绝：") + cwd + "\n",
                                             QStringLiteral("."))
                .toJson();
        }
    } else {
        // Reset along with dir, so the result does not report a missing folder as the one the
        // command ran in.
        cwd = QStringLiteral(".");
    }
    if (!terminalOwn) {
        std::optional<Json> real = co_await realShellExec(command, dir, cwd);
        // An empty optional means no process started. A command that ran and failed is a value, so
        // it is not run a second time in the built-in shell.
        if (real)
            co_return std::move(*real);
    }
    co_return co_await _mini.run(command.standalone(), root, relativeCwd(realRoot, dir), false);
}

QCoro::Task<std::optional<Json>> ShellRunner::realShellExec(ShellCommand command, QString dir, QString cwd) const {
    if (!QFileInfo(dir).isDir()) {
        qCWarning(lcShell).noquote() << "PVA_REAL_SHELL_FAIL: no cwd " + dir;
        co_return std::nullopt;
    }
    auto process = std::make_unique<QProcess>();
    SystemShell::prepare(*process, command.script, dir, SystemShell::environment(sandboxRoot()), _program,
                         command.arguments);
    process->start();
    if (!co_await SystemShell::started(process.get())) {
        qCWarning(lcShell).noquote() << "PVA_REAL_SHELL_FAIL: " + process->errorString() + "\n" +
                                            process->program();
        co_return std::nullopt;
    }
    // The process is handed over and is null from here on. A timeout comes back as code 124, which
    // ofExit reports as "exit 124".
    const ProcessEnd end =
        co_await SystemShell::runToEnd(std::move(process), _limits.run, _limits.drain, _limits.outputCap);
    // Decoded once the bytes are complete, since a multi-byte character can be split between two
    // reads.
    QString output = QString::fromUtf8(end.out);
    const QString errors = QString::fromUtf8(end.err);
    if (!errors.isEmpty())
        output += "\n" + errors;
    // The default cap of 4194304 bytes gives 4096 KiB in the note.
    if (end.cut)
        output += "\n" + kCutNote.arg(_limits.outputCap / 1024);
    co_return ShellResult::ofExit(output, end.code, cwd).toJson();
}

QCoro::Task<Json> ShellRunner::runOnSsh(QString command, QString cwd) const {
    if (_sshRun)
        co_return co_await _sshRun(command, cwd);
    // Built with empty output and given its error by hand, since ofMessage would put the same
    // message in the output too.
    ShellResult failed = ShellResult::ofMessage(false, {}, cwd);
    failed.error = QStringLiteral("远端沙箱不可用：SSH 运行器尚未接入，命令未在远端执行。");
    failed.remote = true;
    co_return failed.toJson();
}

}  // namespace pavlune
