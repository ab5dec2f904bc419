#include "pavlune_services.h"

#include <qcoro/qcorosignal.h>
#include <QDebug>

#include "harness/core/error_text.h"

namespace pavlune {

PavluneServices::PavluneServices(QObject* parent) : PavluneServices(BackendClient::BackendSource{}, parent) {}

PavluneServices::PavluneServices(BackendClient::BackendSource source, QObject* parent)
    : QObject(parent), _port(std::make_unique<BridgeBackendPort>(std::move(source))) {
    _init();
}

PavluneServices::~PavluneServices() {
    // Not awaited: disconnecting the in-process bridge finishes synchronously.
    _port->stop();
}

// The window leaves the progress screen once the chat shell's stores are loaded; the model registry
// is one of them, so until it exists the root stays on the progress ring.
bool PavluneServices::ready() const {
    return _ready;
}

QCoro::Task<> PavluneServices::started() {
    if (!_initDone)
        co_await qCoro(this, &PavluneServices::initFinished);
}

QCoro::Task<> PavluneServices::_init() {
    try {
        co_await _port->start();
    } catch (...) {
        // A backend that cannot start leaves the interface running; every bridge call then fails
        // with BackendNotConnected.
        qWarning().noquote() << "PVA_BACKEND_START_FAIL:" << currentErrorTypeName() << currentErrorText();
    }
    _initDone = true;
    emit initFinished();
}

}  // namespace pavlune
