/*
 * Runs nginx as a child process over a temporary folder that holds its configuration, logs and
 * served files. start() writes a configuration for a free port, launches nginx and waits for it to
 * listen, trying again with a newly picked port when it does not; stop() ends it and the
 * destructor calls it. Files can be put before or after start(), but url() needs the port start()
 * picked.
 */
#include "support/nginx_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/server_process.h"
#include "support/test_support.h"

namespace pavlune::test {

NginxServer::NginxServer(QString serverDirectives)
    : _dir(QDir::tempPath() + "/pavlune-nginx-XXXXXX"), _serverDirectives(std::move(serverDirectives)) {
    QDir().mkpath(root());
}

NginxServer::~NginxServer() {
    stop();
}

QString NginxServer::config() const {
    const QString d = _dir.path();
    // Without a daemon or master process nginx stays the very process QProcess started, so its
    // state can be watched and stopping it leaves no worker behind. The root and the directives
    // are filled in together in one pass, so a %1 inside the directives is kept as text.
    return QStringLiteral(
               "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
               "pid %1/nginx.pid;\n"
               "error_log %1/error.log;\n"
               "events { worker_connections 64; }\n"
               "http {\n"
               "  access_log %1/access.log;\n"
               "  client_body_temp_path %1/body;\n"
               "  proxy_temp_path %1/proxy;\n"
               "  fastcgi_temp_path %1/fastcgi;\n"
               "  uwsgi_temp_path %1/uwsgi;\n"
               "  scgi_temp_path %1/scgi;\n"
               "  default_type application/octet-stream;\n"
               "  server {\n"
               "    listen 127.0.0.1:%2;\n"
               "    root %3;\n"
               "%4\n"
               "  }\n"
               "}\n")
        .arg(d)
        .arg(_port)
        .arg(root(), _serverDirectives);
}

bool NginxServer::start() {
    if (!_dir.isValid()) {
        _error = "no temporary folder";
        return false;
    }
    // The free port may be taken between the check and nginx's bind; a few tries settle that.
    for (int attempt = 0; attempt < 3; ++attempt) {
        _port = freePort();
        QFile conf(_dir.path() + "/nginx.conf");
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            _error = "cannot write nginx.conf";
            return false;
        }
        conf.write(config().toUtf8());
        conf.close();
        const QStringList args = {"-c", conf.fileName(),           "-p", _dir.path() + "/",
                                  "-e", _dir.path() + "/error.log"};
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(kBinary, args);
        if (!_process.waitForStarted(5000)) {
            _error = "nginx did not start: " + _process.errorString();
            return false;
        }
        // An exit ends the wait early. The port may also be answered by another program that took
        // it first, so nginx must still be running as well.
        if (spinUntil([&] { return listensOn(_port) || _process.state() == QProcess::NotRunning; }, 5s) &&
            _process.state() == QProcess::Running) {
            return true;
        }
        QFile log(_dir.path() + "/error.log");
        _error = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : "nginx did not answer";
        // The process must have ended before the next try can start it again.
        stop();
    }
    return false;
}

void NginxServer::stop() {
    stopServer(_process);
}

void NginxServer::putFile(const QString& relative, const QByteArray& content) const {
    const QString path = root() + "/" + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QUrl NginxServer::url(const QString& path) const {
    // `path` follows the port directly, so it must begin with a slash.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path));
}

}  // namespace pavlune::test
