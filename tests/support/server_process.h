#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace pavlune::test {

// Stops a server a test started, if it runs: TERM to its process id (never to a group), then KILL
// when it has not ended after five seconds.
void stopServer(QProcess& process);

// A real server program started by a test: started, waited for until it answers, and stopped by
// its process id. Its merged output is kept when it fails to come up.
class ServerProcess {
public:
    ~ServerProcess() { stop(); }

    // Starts `program` and waits (up to half a minute, for a loaded machine) until `ready()` holds.
    // Answers "" on success, else `name` and what went wrong with the end of the server's output.
    QString start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                  const std::function<bool()>& ready, const QString& name);
    // Stops the server if it runs.
    void stop() { stopServer(_process); }

    QString log() const { return _log; }

private:
    QProcess _process;
    QString _log;
};

// Where a test server was installed: the folder in the environment variable `variable` when set,
// else `configured`, the one the build was given.
QString installedFolder(const char* variable, const QString& configured);

}  // namespace pavlune::test
