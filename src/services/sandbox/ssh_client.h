#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace pavlune {

class SshWorker;

struct SshEndpoint {
    QString host;
    int port = 22;
    QString user;
};

// What the client offers the server: a password, a private key in PEM text (read from memory,
// never written to a file) with its passphrase, or nothing.
struct SshCredentials {
    enum class Kind { none, password, privateKey };
    Kind kind = Kind::none;
    QString secret;
    QString passphrase;
};

struct SshClientLimits {
    // Opening the TCP connection.
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    // The protocol handshake with the host-key check, once the TCP connection is open.
    std::chrono::milliseconds handshake = std::chrono::seconds(15);
    std::chrono::milliseconds auth = std::chrono::seconds(15);
};

struct SshExecResult {
    QByteArray out;
    QByteArray err;
    // Nothing when the server reported no exit status (the command ended by a signal).
    std::optional<int> exitStatus;
};

struct SftpEntry {
    QString name;
    bool isDir = false;
    qint64 size = 0;
    std::optional<qint64> mtime;  // seconds since the epoch
};

// One SSH connection. libssh blocks, so every libssh call of a connection runs on a worker thread
// of its own; the event loop only posts requests to it and awaits their answers. Nothing is shared
// between the threads but the socket: closing shuts it down, which ends any call blocked on it.
// Failures are SshError; a time limit that runs out closes the connection.
class SshClient {
public:
    // Decodes the key, opens the TCP connection, does the handshake, checks the server's host key
    // against `knownHostsPath` (a first key is recorded, a different one is refused before any
    // credential is sent) and authenticates.
    static QCoro::Task<std::shared_ptr<SshClient>> open(SshEndpoint endpoint, SshCredentials credentials,
                                                        QString knownHostsPath, SshClientLimits limits);

    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // The identification text the server announced ("SSH-2.0-…").
    QString serverVersion() const { return _serverVersion; }
    bool isOpen() const { return _open; }

    // Runs `command` on a session channel of its own, so that commands overlap.
    QCoro::Task<SshExecResult> exec(QString command, std::chrono::milliseconds limit);
    // Runs the POSIX shell `script` in a login shell that the connection keeps between commands, as
    // a subshell with nothing to read: the host's start-up files run once per kept shell, not per
    // command. Overlapping scripts each get a shell of their own; a new one must be ready within
    // `startLimit`, the script then within `limit`. The status is the subshell's.
    QCoro::Task<SshExecResult> run(QString script, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds startLimit);
    // The server's absolute form of `path` (SFTP).
    QCoro::Task<QString> realPath(QString path, std::chrono::milliseconds limit);
    // The entries of a remote folder, "." and ".." included (SFTP).
    QCoro::Task<QList<SftpEntry>> listDir(QString path, std::chrono::milliseconds limit);

    // Ends the connection and every operation still waiting on it. Never fails.
    void close();
    // Called once when the connection ends on its own (not through close()).
    void setOnLost(std::function<void()> onLost) { _onLost = std::move(onLost); }

private:
    SshClient();

    template <typename T, typename Work>
    QCoro::Task<T> call(Work work, std::chrono::milliseconds limit);
    // The worker's steps of opening.
    QCoro::Task<bool> decodeKey(std::chrono::milliseconds limit);
    QCoro::Task<QString> handshake(int workerFd, std::chrono::milliseconds limit);
    QCoro::Task<bool> authenticate(std::chrono::milliseconds limit);
    // The steps of `run`: a kept shell that waits for a command, then the script in it.
    QCoro::Task<int> acquireShell(std::chrono::milliseconds limit);
    QCoro::Task<SshExecResult> runInShell(int shell, QString script, std::chrono::milliseconds limit);
    void lost();

    QThread* _thread = nullptr;
    QPointer<SshWorker> _worker;
    std::unique_ptr<QObject> _context;  // receives the worker's notices on the event loop
    int _socket = -1;                   // our own descriptor of the connection's socket
    QString _serverVersion;
    bool _open = false;
    std::function<void()> _onLost;
};

}  // namespace pavlune
