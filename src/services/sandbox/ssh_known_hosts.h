#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace pavlune {

// One line of a known-hosts file in OpenSSH's format: "host[,host...] key-type base64-key [comment]".
struct KnownHostLine {
    QStringList hosts;
    QString keyType;
    QByteArray key;  // the decoded public key blob

    // Nothing for blank lines, comments, marker lines ("@revoked", "@cert-authority") and lines
    // that do not hold a host, a key type and a decodable key.
    static std::optional<KnownHostLine> parse(const QString& line);
};

// The application's own known-hosts file, shared by every SSH connection of the program. libssh
// records and checks the keys; this class answers what the settings screens show and lets the user
// forget a key on purpose.
class SshKnownHosts {
public:
    explicit SshKnownHosts(QString path) : _path(std::move(path)) {}

    // The name under which a host's key is recorded: the host alone for port 22, else "[host]:port".
    static QString entryName(const QString& host, int port);
    // OpenSSH's form of a key's fingerprint: "SHA256:" and the unpadded base64 of its SHA-256.
    static QString fingerprintOf(const QByteArray& key);

    QString path() const { return _path; }
    // The fingerprint of the key recorded for host and port, if any.
    std::optional<QString> fingerprint(const QString& host, int port) const;
    // Removes every key recorded for host and port; false when the file could not be rewritten.
    bool forget(const QString& host, int port) const;

private:
    QString _path;
};

}  // namespace pavlune
