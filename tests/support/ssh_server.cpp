/*
 * Runs a private sshd out of a temporary folder that holds its keys, configuration and process id
 * file. The constructor prepares the host key and an empty authorized_keys, newClientKey appends
 * to the latter, and start writes the configuration and reads sshd's output until it listens. The
 * port is chosen once and kept across restarts. SuiteSshServer shares one such server and client
 * key among a suite's tests.
 */
#include "support/ssh_server.h"

#include <unistd.h>

#include <pwd.h>
#include <QDir>
#include <QFile>

#include "support/server_process.h"
#include "support/test_support.h"

namespace pavlune::test {

SshServer::SshServer() : _dir(QDir::tempPath() + "/pavlune-sshd-XXXXXX") {
    keygen(_dir.path() + "/host_ed25519", {});
    QFile(_dir.path() + "/authorized_keys").open(QIODevice::WriteOnly);
}

SshServer::~SshServer() {
    // Ends sshd while its folder still exists; the members, the folder among them, are destroyed
    // after this body.
    stop();
}

QString SshServer::user() const {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

bool SshServer::keygen(const QString& path, const QString& passphrase, const QStringList& extra) {
    // ssh-keygen asks before it overwrites a key, and nobody would answer here, so the old pair
    // goes first.
    QFile::remove(path);
    QFile::remove(path + ".pub");
    QProcess keygen;
    keygen.setProcessChannelMode(QProcess::MergedChannels);
    keygen.start("ssh-keygen", QStringList{"-q", "-t", "ed25519", "-N", passphrase, "-f", path} + extra);
    if (keygen.waitForFinished(10000) && keygen.exitStatus() == QProcess::NormalExit && keygen.exitCode() == 0)
        return true;
    _error = QStringLiteral("ssh-keygen failed (%1, exit %2): %3")
                 .arg(keygen.errorString())
                 .arg(keygen.exitCode())
                 .arg(QString::fromLocal8Bit(keygen.readAll()));
    return false;
}

bool SshServer::replaceHostKey() {
    return keygen(_dir.path() + "/host_ed25519", {});
}

QString SshServer::newClientKey(const QString& name, const QString& passphrase, const QString& options,
                                bool authorize) {
    const QString path = _dir.path() + "/" + name;
    if (!keygen(path, passphrase))
        return {};
    if (authorize) {
        QFile keys(_dir.path() + "/authorized_keys");
        keys.open(QIODevice::Append);
        // Options stand before the key on the same line, as in: command="..." ssh-ed25519 AAAA...
        // The .pub file brings its own line end, so the next append starts a new entry.
        if (!options.isEmpty())
            keys.write(options.toUtf8() + " ");
        keys.write(fileBytes(path + ".pub"));
    }
    return QString::fromUtf8(fileBytes(path));
}

bool SshServer::start() {
    if (!_dir.isValid()) {
        _error = "no temporary folder";
        return false;
    }
    QDir().mkpath("/run/sshd");  // sshd insists on its privilege separation folder
    // Zero means no port was picked yet. A later start reuses the number, so clients reach the
    // restarted server at the same address.
    if (_port == 0)
        _port = freePort();
    const QString d = _dir.path();
    QFile config(d + "/sshd_config");
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        _error = "cannot write sshd_config";
        return false;
    }
    config.write(QStringLiteral("ListenAddress 127.0.0.1\n"
                                "Port %1\n"
                                "HostKey %2/host_ed25519\n"
                                "PidFile %2/sshd.pid\n"
                                "AuthorizedKeysFile %2/authorized_keys\n"
                                "PermitRootLogin prohibit-password\n"
                                "PubkeyAuthentication yes\n"
                                "PasswordAuthentication no\n"
                                "KbdInteractiveAuthentication no\n"
                                "UsePAM no\n"
                                "StrictModes no\n"
                                // bash sources the user's ~/.bashrc for a command sent over SSH
                                // only as the first shell level; on a developer machine that file
                                // can take seconds per command, which is no part of what is tested.
                                "SetEnv SHLVL=1\n"
                                "Subsystem sftp /usr/lib/openssh/sftp-server\n")
                     .arg(_port)
                     .arg(d)
                     .toUtf8());
    config.close();
    _process.setProcessChannelMode(QProcess::MergedChannels);
    // -D keeps sshd in the foreground, so the process id held here is the listening server's own;
    // -e sends its log to standard error, which the merged channel delivers to the loop below.
    _process.start(kBinary, {"-D", "-e", "-f", d + "/sshd_config"});
    if (!_process.waitForStarted(10000)) {
        _error = _process.errorString();
        return false;
    }
    QByteArray log;
    // The text is gathered across reads because the message may arrive split. The ten seconds
    // apply to each wait for output, not to the whole start.
    while (!log.contains("Server listening")) {
        if (!_process.waitForReadyRead(10000)) {
            _error = "sshd did not start: " + QString::fromUtf8(log + _process.readAll());
            stop();
            return false;
        }
        log += _process.readAll();
    }
    return true;
}

int SshServer::sessions() const {
    const QString pid = QString::number(_process.processId());
    // The kernel lists child process ids separated by spaces: "812 815 " is trimmed and split into
    // 2. With no child, or no readable file, the result is 0.
    const QByteArray children = fileBytes("/proc/" + pid + "/task/" + pid + "/children").trimmed();
    return children.isEmpty() ? 0 : int(children.split(' ').size());
}

void SshServer::stop() {
    stopServer(_process);
}

void SuiteSshServer::startSuiteServer() {
    server = new SshServer;
    key = server->newClientKey("client");
    ASSERT_TRUE(server->start()) << server->error().toStdString();
}

void SuiteSshServer::stopSuiteServer() {
    delete server;
    server = nullptr;
}

}  // namespace pavlune::test
