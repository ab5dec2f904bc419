#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "services/sandbox/ssh_client.h"
#include "services/sandbox/ssh_config.h"

namespace pavlune {

class SecretStore;

struct SshSandboxLimits {
    SshClientLimits client;
    // Starting a login shell on the host for commands (its start-up files run then, once per kept
    // shell); past it the connection is dropped.
    std::chrono::milliseconds shellStart = std::chrono::seconds(60);
    // A command, from the moment a shell is ready for it; past it the connection is dropped.
    std::chrono::milliseconds run = std::chrono::seconds(60);
    std::chrono::milliseconds test = std::chrono::seconds(20);
};

// Runs shell commands on the user's SSH host when the sandbox environment names SSH. Keeps the
// host's settings and one connection open between commands, with its login shells: overlapping
// commands share the connection, each in a shell of its own. Every command is wrapped so that the
// remote working folder carries over, and runs nowhere when that folder cannot be entered.
class SshSandbox {
public:
    static constexpr const char* kSecretKey = "pavlune.sandbox.ssh.v1";

    SshSandbox(std::shared_ptr<SecretStore> secrets, QString knownHostsPath, SshSandboxLimits limits = {});
    ~SshSandbox();

    // The process's sandbox, over the operating system's key store and the application's
    // known-hosts file; made on first use.
    static SshSandbox& instance();
    // The application's known-hosts file, shared by every SSH service.
    static QString defaultKnownHostsPath();

    // A shell result map with "remote" true; every failure is answered as a map.
    QCoro::Task<Json> run(QString command, QString cwd);

    QCoro::Task<std::optional<SshConfig>> loadConfig();
    // Drops the open connection and stores the settings; false when the key store refused them
    // (they stay in memory for this run of the program).
    QCoro::Task<bool> saveConfig(SshConfig config);
    QCoro::Task<> clearConfig();
    // Logs in with `config` on a connection of its own and answers "uname -a && id -un".
    QCoro::Task<QString> testConnection(SshConfig config);
    void disconnect();

    // Whether a connection is open and believed usable.
    bool isConnected() const { return _client && _connected; }
    QString knownHostsPath() const { return _knownHostsPath; }

private:
    using PendingClient = detail::Outcome<std::shared_ptr<SshClient>>;

    QCoro::Task<std::shared_ptr<SshClient>> ensureClient(SshConfig config);
    QCoro::Task<std::shared_ptr<SshClient>> connect(SshConfig config) const;
    // Takes `client` as the open connection, until it reports itself lost.
    void adopt(std::shared_ptr<SshClient> client);

    std::shared_ptr<SecretStore> _secrets;
    QString _knownHostsPath;
    SshSandboxLimits _limits;
    std::optional<SshConfig> _settings;
    std::shared_ptr<SshClient> _client;
    bool _connected = false;
    // The connection being opened, shared by the commands that wait for it.
    std::shared_ptr<PendingClient> _connecting;
};

}  // namespace pavlune
