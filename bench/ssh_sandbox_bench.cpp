// A `true` through the SSH sandbox on its kept connection, beside the OpenSSH client reusing a
// master connection, both against the same sshd on loopback.
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "bench_figures.h"
#include "harness/core/secret_store.h"
#include "services/sandbox/ssh_sandbox.h"
#include "support/ssh_server.h"

using namespace pavlune;
using pavlune::bench::millisecondsOf;

namespace {

// The OpenSSH client's arguments for `command` over the master connection at `controlPath`.
QStringList opensshArguments(const test::SshServer& server, const QString& controlPath, const QString& command) {
    // ControlMaster=auto lets the first call become the master and later calls with the same
    // ControlPath reuse it; ControlPersist keeps it alive for 300 idle seconds between them.
    // BatchMode makes ssh fail rather than wait for a prompt. The -i path ends in the name the
    // benchmark gives to newClientKey, so the two must change together.
    return {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR", "-o", "ControlMaster=auto", "-o", "ControlPath=" + controlPath,
            "-o", "ControlPersist=300", "-i", server.dir() + "/client", "-p", QString::number(server.port()),
            server.user() + "@127.0.0.1", command};
}

// True only when ssh ends by itself within 60 seconds with code 0; ssh passes on the remote
// command's exit code and uses 255 for its own errors.
bool runOpenssh(const QStringList& arguments) {
    QProcess ssh;
    ssh.start("ssh", arguments);
    return ssh.waitForFinished(60000) && ssh.exitStatus() == QProcess::NormalExit && ssh.exitCode() == 0;
}

void BM_SshSandboxTrue(benchmark::State& state) {
    test::SshServer server;
    const QString key = server.newClientKey("client");
    // The key is made before the server starts, and a failure of either skips the benchmark.
    if (key.isEmpty() || !server.start()) {
        state.SkipWithError(("sshd: " + server.error().toStdString()).c_str());
        return;
    }
    QTemporaryDir folder;
    SshSandbox sandbox(std::make_shared<MemorySecretStore>(), folder.path() + "/known_hosts");
    SshConfig config;
    config.host = "127.0.0.1";
    config.port = server.port();
    config.user = server.user();
    config.auth = "私钥";
    config.privateKey = key;
    QCoro::waitFor(sandbox.saveConfig(config));
    const QString controlPath = folder.path() + "/master";
    const QStringList openssh = opensshArguments(server, controlPath, "true");

    // The first of each opens the connection (and the sandbox's shell).
    const double first = millisecondsOf([&] { QCoro::waitFor(sandbox.run("true", ".")); });
    const double firstOpenssh = millisecondsOf([&] { runOpenssh(openssh); });
    std::vector<double> commands;
    std::vector<double> anchors;
    for (auto _ : state) {
        Json reply;
        const double ms = millisecondsOf([&] { reply = QCoro::waitFor(sandbox.run("true", ".")); });
        if (reply.value("ok", false) != true) {
            state.SkipWithError(reply.dump().c_str());
            break;
        }
        // Manual time covers the sandbox command alone, so the anchor run below adds nothing to
        // the reported time.
        state.SetIterationTime(ms / 1000);
        commands.push_back(ms);
        anchors.push_back(millisecondsOf([&] { runOpenssh(openssh); }));
    }
    bench::reportBeside(state, commands, anchors, "openssh_master");
    state.counters["first_ms"] = first;
    state.counters["openssh_first_ms"] = firstOpenssh;
    // Asks the master to quit, since ControlPersist would otherwise keep it running after the
    // benchmark. This must come before the temporary folder goes, because the control socket lies
    // in it.
    QProcess::execute("ssh", {"-o", "ControlPath=" + controlPath, "-O", "exit", "127.0.0.1"});
    sandbox.disconnect();
}
BENCHMARK(BM_SshSandboxTrue)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
