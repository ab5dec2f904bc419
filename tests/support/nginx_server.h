#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace pavlune::test {

// A real nginx on 127.0.0.1 that serves the files of a temporary folder, for tests that talk HTTP.
// Everything it writes (configuration, pid, logs, temporary files) stays in its own temporary
// folder. `serverDirectives` go inside the server block, e.g. a location with "max_ranges 0;" for a
// server that ignores ranges.
class NginxServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";

    explicit NginxServer(QString serverDirectives = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx and waits until its port answers; false (with the reason in `error()`) otherwise.
    bool start();
    void stop();

    // The folder served as "/".
    QString root() const { return _dir.path() + "/root"; }
    // Writes `content` to root() + "/" + relative, creating folders.
    void putFile(const QString& relative, const QByteArray& content) const;

    quint16 port() const { return _port; }
    QUrl url(const QString& path) const;
    QString error() const { return _error; }

private:
    QString config() const;

    QTemporaryDir _dir;
    QString _serverDirectives;
    QProcess _process;
    quint16 _port = 0;
    QString _error;
};

}  // namespace pavlune::test
