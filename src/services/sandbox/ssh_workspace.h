#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "services/sandbox/ssh_client.h"
#include "services/sandbox/ssh_workspace_config.h"

namespace pavlune {

class SecretStore;

struct SshConnectResult {
    bool ok = false;
    QString error;
    QString serverVersion;
    QString uname;
};

struct SshDirEntry {
    QString name;
    bool isDir = false;
    qint64 size = 0;
    std::optional<QDateTime> mtime;
};

struct SshListing {
    QString path;
    QList<SshDirEntry> entries;
};

struct SshWorkspaceLimits {
    SshClientLimits client;
    // From the start of the connection until the login is done.
    std::chrono::milliseconds login = std::chrono::seconds(30);
    std::chrono::milliseconds exec = std::chrono::seconds(15);
    std::chrono::milliseconds sftp = std::chrono::seconds(20);
};

// Stores the workspace's settings in the key store, tests a login and lists remote folders over
// SFTP. Holds no connection: every operation opens its own and closes it, also when it fails.
class SshWorkspace {
public:
    static constexpr const char* kSecretKey = "pavlune.ssh.v1";

    SshWorkspace(std::shared_ptr<SecretStore> secrets, QString knownHostsPath,
                 SshWorkspaceLimits limits = {});

    // The stored settings, or nothing (absent, empty, not a JSON object, or unreadable).
    QCoro::Task<std::optional<SshWorkspaceConfig>> load();
    // Throws StateError when the key store refuses the settings.
    QCoro::Task<> save(SshWorkspaceConfig config);
    // Deletes the stored settings; failures are ignored.
    QCoro::Task<> remove();

    // Logs in, runs "echo ok" and "uname -a"; every failure is told in the result.
    QCoro::Task<SshConnectResult> testConnection(SshWorkspaceConfig config);
    // Lists a remote folder, folders first, then by lower-case name; an empty path lists the login
    // folder. Throws the connection's failure.
    QCoro::Task<SshListing> listDir(SshWorkspaceConfig config, QString path);

    // A short Chinese text for the user about any failure of this service.
    static QString describeError(const std::exception& error);
    // The first `n` characters and "…" when the text is longer.
    static QString _clip(const QString& text, int n);

private:
    QCoro::Task<std::shared_ptr<SshClient>> open(SshWorkspaceConfig config) const;

    std::shared_ptr<SecretStore> _secrets;
    QString _knownHostsPath;
    SshWorkspaceLimits _limits;
};

}  // namespace pavlune
