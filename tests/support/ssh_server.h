#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace pavlune::test {

// A real OpenSSH server on 127.0.0.1 for tests, run as the current user with its own host key,
// client keys and authorized_keys in a temporary folder; nothing of the system's configuration is
// read or changed. Each test binary that uses it needs /run/sshd (created when possible).
class SshServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/sshd";

    SshServer();
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Starts sshd and waits until it listens; false (with the reason in `error()`) otherwise. A
    // restart keeps the port.
    bool start();
    void stop();
    // A new host key for the next start; false (with the reason in `error()`) otherwise.
    bool replaceHostKey();

    quint16 port() const { return _port; }
    // How many sessions the server is serving now (its child processes).
    int sessions() const;
    QString user() const;
    QString error() const { return _error; }
    QString dir() const { return _dir.path(); }

    // A fresh key pair in PEM text (OpenSSH format), its passphrase `passphrase` ("" for none),
    // authorised with `options` ("" for none, e.g. a forced command) unless `authorize` is false.
    QString newClientKey(const QString& name, const QString& passphrase = {}, const QString& options = {},
                         bool authorize = true);

private:
    bool keygen(const QString& path, const QString& passphrase, const QStringList& extra = {});

    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
    QString _error;
};

// One server with one authorised client key ("client") for a whole test suite: the suite's fixture
// derives from this and starts it in its SetUpTestSuite.
class SuiteSshServer {
protected:
    static void startSuiteServer();
    static void stopSuiteServer();

    static inline SshServer* server = nullptr;
    static inline QString key;
};

}  // namespace pavlune::test
