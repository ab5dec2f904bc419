#include "harness/shell/managed_proc.h"

#include <chrono>

#include "harness/core/error_text.h"
#include "harness/shell/system_shell.h"

namespace pavlune {

namespace {
// A process killed by force ends at once; this only bounds the wait for the platform's report.
constexpr std::chrono::seconds kKillWait{5};
}  // namespace

ManagedProc::ManagedProc() {
    _process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&_process, &QProcess::readyReadStandardOutput, this, &ManagedProc::append);
    connect(&_process, &QProcess::finished, this, &ManagedProc::ended);
    connect(&_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            _running = false;
    });
}

ManagedProc::~ManagedProc() {
    _process.disconnect(this);
    SystemShell::killGroup(_process);
}

void ManagedProc::launch(const QString& command, const QString& dir,
                         const QHash<QString, QString>& environment) {
    QProcessEnvironment env = SystemShell::environment(dir);
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    SystemShell::prepare(_process, command, dir, env);
    _process.start();
}

QCoro::Task<> ManagedProc::kill() {
    if (!_running)
        co_return;
    SystemShell::killGroup(_process);
    co_await SystemShell::finished(&_process, kKillWait);
}

void ManagedProc::append() {
    _output += _decoder.decode(_process.readAllStandardOutput());
    if (_output.size() > kKeptChars) {
        const qsizetype cut = _output.size() - kKeptChars;
        _output.remove(0, cut);
        _dropped += cut;
    }
    emit changed();
}

void ManagedProc::ended() {
    append();
    _running = false;
    _exitCode = SystemShell::exitCodeOf(_process);
    emit changed();
}

QCoro::Task<std::shared_ptr<ManagedProc>> DaemonTable::start(QString name, QString command, QString dir,
                                                             QHash<QString, QString> environment) {
    // Loop: while one kill was awaited another start may have filed a new daemon under the name.
    while (const auto earlier = find(name)) {
        if (!earlier->running())
            break;
        co_await earlier->kill();
    }
    // Filed before the first wait, so a start overlapping this one finds it and stops it.
    auto daemon = std::make_shared<ManagedProc>();
    daemon->launch(command, dir, environment);
    _daemons.insert(name, daemon);
    if (!co_await daemon->started()) {
        if (find(name) == daemon)
            _daemons.remove(name);
        throw StateError(QStringLiteral("启动 shell 进程失败：") + daemon->startError());
    }
    co_return daemon;
}

}  // namespace pavlune
