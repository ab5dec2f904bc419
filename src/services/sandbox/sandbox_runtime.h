#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"

namespace pavlune {

class BackendClient;
class PersonaStore;
class SshSandbox;

// The one place through which the screens choose the sandbox environment. The backend's policy
// file holds the choice: `environment` shows what the backend last confirmed, and the settings
// store only mirrors it.
class SandboxRuntime : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString environment READ environment NOTIFY changed)
public:
    static const QString kSshEnvironment;
    // The names the choice accepts, exactly.
    static const QStringList kEnvironments;

    SandboxRuntime(BackendClient& client, PersonaStore& settings, SshSandbox& ssh, QObject* parent = nullptr);

    const QString& environment() const { return _environment; }

    // Ignores any name but the four; leaving SSH drops the open SSH connection; the backend's reply
    // updates `environment` and the settings store. A failed send keeps the previous value.
    QCoro::Task<> setEnvironment(QString name);
    // Reads the environment from the backend's policy (once at start-up).
    QCoro::Task<> probe();
    // The backend's environment report, or {"ok": false, "error"}.
    QCoro::Task<Json> report();

signals:
    void changed();

private:
    void adopt(const QString& environment);

    BackendClient& _client;
    PersonaStore& _settings;
    SshSandbox& _ssh;
    QString _environment;
};

}  // namespace pavlune
