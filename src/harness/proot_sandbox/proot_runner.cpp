/*
 * Runs shell commands in the guest file system through proot and turns the finished process into a
 * ShellResult. A command is wrapped with an end marker, passed as one argument to the guest's
 * shell, run to its end or limit, and unwrapped with that same marker. provisionJs is built on
 * run: it sends a fixed script and judges the outcome by words the script prints.
 */
#include "harness/proot_sandbox/proot_runner.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

#include "harness/shell/shell_end_marker.h"
#include "harness/shell/system_shell.h"

namespace pavlune {

namespace {

// How long a killed proot may take to be gone and its output to come in.
constexpr std::chrono::milliseconds kDrain = std::chrono::seconds(3);
// Installing packages involves a download, hence far longer than the default of 60 seconds.
constexpr std::chrono::milliseconds kProvisionLimit = std::chrono::seconds(300);

// The words "already:", "js-ready:" and "js-missing" are what provisionJs searches for, so script
// and search must change together. When node and npm both exist the script leaves before apk runs;
// apk's error output is merged into standard output so that it reaches "detail".
constexpr const char* kProvisionScript =
    "if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then echo \"already: $(node "
    "--version) / $(npm --version)\"; exit 0; fi; apk add --no-cache nodejs npm 2>&1; if command -v node "
    ">/dev/null 2>&1; then echo \"js-ready: $(node --version)\"; else echo \"js-missing\"; exit 1; fi";

// The folder the wrapped script changes to, as one shell word.
QString dirOperand(const QString& cwd) {
    // "." gives "/root", "/workspace" stays as it is and "src" becomes "/root/src". Quoting keeps
    // spaces and shell characters in a folder name from being read as script.
    if (cwd == QLatin1String("."))
        return ShellEndMarker::shellQuote(QStringLiteral("/root"));
    if (cwd.startsWith(QLatin1Char('/')))
        return ShellEndMarker::shellQuote(cwd);
    return ShellEndMarker::shellQuote(QStringLiteral("/root/") + cwd);
}

// Exactly this, nothing of the application's own environment.
QProcessEnvironment environmentFor(const UserlandLayout& layout) {
    // A default-constructed environment is empty, so the program and the guest see just the
    // variables inserted below. HOME and PATH therefore name guest folders, while the first two
    // name host folders for proot itself.
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), layout.extDir);
    env.insert(QStringLiteral("PROOT_TMP_DIR"), layout.tmpDir);
    env.insert(QStringLiteral("HOME"), QStringLiteral("/root"));
    env.insert(QStringLiteral("PATH"),
               QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Makes proot trace system calls without its seccomp acceleration.
    env.insert(QStringLiteral("PROOT_NO_SECCOMP"), QStringLiteral("1"));
    return env;
}

}  // namespace

QStringList ProotRunner::arguments(const QString& script) const {
    // Everything up to "/bin/sh" is read by proot and the rest is the guest's command, so new
    // proot options must go before it. The script is a single list element and passes through no
    // host shell, so it needs no further quoting here.
    QStringList args{QStringLiteral("-0")};
    if (_linkEmulation)
        args << QStringLiteral("-l");
    // "-w": proot's own working folder lies outside the guest, and without a guest folder to start in
    // it prints a complaint into every command's output.
    args << QStringLiteral("-r") << _layout.rootfsDir << QStringLiteral("-w") << QStringLiteral("/root")
         << QStringLiteral("-b") << QStringLiteral("/dev") << QStringLiteral("-b") << QStringLiteral("/proc")
         << QStringLiteral("-b") << QStringLiteral("/sys") << QStringLiteral("-b")
         << _layout.sandboxDir + QStringLiteral(":/workspace") << QStringLiteral("/bin/sh")
         << QStringLiteral("-c") << script;
    return args;
}

QCoro::Task<ShellResult> ProotRunner::run(QString command, QString cwd,
                                          std::chrono::milliseconds limit) const {
    const WrappedCommand wrapped = ShellEndMarker::wrap(command, dirOperand(cwd));
    // Both folders must exist before the start: proot keeps its temporary files in the first and
    // binds the second to "/workspace".
    QDir().mkpath(_layout.tmpDir);
    QDir().mkpath(_layout.sandboxDir);
    auto process = std::make_unique<QProcess>();
    SystemShell::prepareProgram(*process, _layout.prootBin, arguments(wrapped.script), _layout.extDir,
                                environmentFor(_layout));
    process->start();
    if (!co_await SystemShell::started(process.get())) {
        // The message needs the process's error string, so it is built here while `process` is
        // still owned; runToEnd takes it over below.
        ShellResult failed = ShellResult::ofMessage(false, {}, cwd);
        failed.error = QStringLiteral("Debian 用户态无法启动（") + process->errorString() +
                       QStringLiteral("）。请确认已安装 proot（") + _layout.prootBin +
                       QStringLiteral("），或改用「远端沙箱（SSH）」在真实 Linux 上运行命令。");
        failed.debian = true;
        co_return failed;
    }
    // At the limit the whole group goes: a killed proot leaves the guest's processes running.
    const ProcessEnd end = co_await SystemShell::runToEnd(std::move(process), limit, kDrain);
    const QString out = QString::fromUtf8(end.out);
    const QString err = QString::fromUtf8(end.err);
    // The wrapper's marker and the starting folder go back in, so that unwrap can tell its own
    // report from the command's output. `end.code` is the process's exit code as seen from
    // outside.
    ShellResult result = ShellEndMarker::unwrap(out, err, end.code, cwd, wrapped.marker);
    result.debian = true;
    co_return result;
}

QCoro::Task<Json> ProotRunner::provisionJs() const {
    const ShellResult result =
        co_await run(QString::fromUtf8(kProvisionScript), QStringLiteral("."), kProvisionLimit);
    const QString text = result.stdoutText.trimmed();
    // All three must agree, since apk's output comes before the script's last word and a run may
    // be cut off. "js-ready: v20" with a successful run is ok; the same text from a failed run is
    // not.
    const bool ok = result.ok &&
                    (text.contains(QLatin1String("js-ready:")) || text.contains(QLatin1String("already:"))) &&
                    !text.contains(QLatin1String("js-missing"));
    Json map = {{"ok", ok}, {"detail", u8(text)}};
    if (!ok) {
        // The script's output says most, so it comes first; a proot that never started leaves it
        // empty, and then the runner's own error is shown.
        const QString error = !text.isEmpty()           ? text
                              : !result.error.isEmpty() ? result.error
                                                        : QStringLiteral("未知错误");
        map["error"] = u8(error);
    }
    co_return map;
}

}  // namespace pavlune
