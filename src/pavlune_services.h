#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QQmlParserStatus>
#include <memory>

#include "services/backend_port.h"

namespace pavlune {

// The start-up root: creates the bridge, starts the backend through it and tells the window when
// the application is ready. Until then the window shows the start-up progress ring.
//
// The backend reads the data folder as it starts, so it is started from the event loop once the
// window has shown its first frame (at once when the root stands in no window): the user sees the
// window however large the folder has grown.
class PavluneServices : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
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

    void classBegin() override;
    void componentComplete() override;

signals:
    void readyChanged();
    void initFinished();

private:
    void begin();
    void _markStarted();

    std::unique_ptr<BridgeBackendPort> _port;
    bool _inWindowDocument = false;
    bool _begun = false;
    bool _initDone = false;
    bool _ready = false;
};

}  // namespace pavlune
