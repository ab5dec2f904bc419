#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <memory>

#include "services/backend_port.h"

namespace pavlune {

// The start-up root: creates the bridge, starts the backend through it and tells the window when
// the application is ready. Until then the window shows the start-up progress ring.
class PavluneServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
public:
    explicit PavluneServices(QObject* parent = nullptr);
    // A root over another backend source (tests).
    PavluneServices(BackendClient::BackendSource source, QObject* parent);
    ~PavluneServices() override;

    bool ready() const;
    BridgeBackendPort& port() { return *_port; }
    BackendClient& backend() { return _port->client(); }

    // Resolves once start-up has run to its end, whatever failed on the way.
    QCoro::Task<> started();

signals:
    void readyChanged();
    void initFinished();

private:
    QCoro::Task<> _init();

    std::unique_ptr<BridgeBackendPort> _port;
    bool _initDone = false;
    bool _ready = false;
};

}  // namespace pavlune
