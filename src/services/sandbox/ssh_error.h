#pragma once

#include <QString>
#include <stdexcept>

namespace pavlune {

// A failure of an SSH connection, typed so that callers can tell the user what went wrong.
class SshError : public std::runtime_error {
public:
    enum class Kind {
        network,         // the TCP connection or the socket failed
        handshake,       // the SSH protocol handshake failed or ran out of time
        hostKeyChanged,  // the server offered another key than the one recorded for it
        hostKey,         // the recorded keys could not be read or written
        authDenied,      // the server did not accept the credentials
        authAborted,     // the connection ended during authentication
        keyEncrypted,    // the private key needs a passphrase that is missing or wrong
        keyUndecodable,  // the private key text is not a private key
        channelRefused,  // the server would not open a session channel
        sftpStatus,      // the SFTP server answered a status code
        sftp,            // any other SFTP failure
        timeout,         // one of the operation's time limits ran out
        closed,          // the connection was closed while the operation waited
    };

    SshError(Kind kind, const QString& message, int code = 0)
        : std::runtime_error(message.toStdString()), _kind(kind), _code(code) {}

    Kind kind() const { return _kind; }
    // The SFTP status code of a `sftpStatus` failure.
    int code() const { return _code; }
    QString message() const { return QString::fromStdString(what()); }

private:
    Kind _kind;
    int _code;
};

}  // namespace pavlune
