#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include "services/sandbox/sandbox_status.h"

namespace pavlune {

class BackendClient;

// The backend's sandbox policy for the screens: asked once after the bridge has started; the last
// reply read is kept as `status`.
class SandboxView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
public:
    using QObject::QObject;

    const SandboxStatus& status() const { return _status; }
    QString summary() const { return _status.summary(); }

    // Asks for the policy, telling the listeners before and after; failures are swallowed.
    QCoro::Task<> load(BackendClient* client);

signals:
    void changed();

private:
    SandboxStatus _status;
};

}  // namespace pavlune
