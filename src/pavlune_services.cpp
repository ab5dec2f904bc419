#include "pavlune_services.h"

#include <qcoro/qcorosignal.h>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QTimer>

#include "harness/core/error_text.h"

namespace pavlune {

namespace {
Q_LOGGING_CATEGORY(lcApp, "pavlune.app")

// Starts the backend through `port`. A backend that cannot start leaves the interface running;
// every bridge call then fails with BackendNotConnected.
QCoro::Task<> startPort(BridgeBackendPort* port) {
    try {
        co_await port->start();
    } catch (...) {
        qCWarning(lcApp).noquote() << "PVA_BACKEND_START_FAIL:" << currentErrorTypeName()
                                   << currentErrorText();
    }
}

}  // namespace

PavluneServices::PavluneServices(QObject* parent) : PavluneServices(BackendClient::BackendSource{}, parent) {}

PavluneServices::PavluneServices(BackendClient::BackendSource source, QObject* parent)
    : QObject(parent), _port(std::make_unique<BridgeBackendPort>(std::move(source))) {
    QTimer::singleShot(0, this, [this] {
        if (!_inWindowDocument)
            begin();
    });
}

void PavluneServices::classBegin() {
    _inWindowDocument = true;
}

// Without a first frame (a window that is never exposed) the backend still starts, a little later.
void PavluneServices::componentComplete() {
    constexpr int kWithoutFrameMs = 2000;
    QObject* ancestor = parent();
    while (ancestor && !qobject_cast<QQuickWindow*>(ancestor))
        ancestor = ancestor->parent();
    if (auto* window = qobject_cast<QQuickWindow*>(ancestor)) {
        connect(window, &QQuickWindow::frameSwapped, this, &PavluneServices::begin,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(kWithoutFrameMs, this, &PavluneServices::begin);
    } else {
        QTimer::singleShot(0, this, &PavluneServices::begin);
    }
}

void PavluneServices::begin() {
    if (_begun)
        return;
    _begun = true;
    // Not awaited by anyone: its end reaches this object only while it still exists.
    QCoro::connect(startPort(_port.get()), this, &PavluneServices::_markStarted);
}

PavluneServices::~PavluneServices() {
    // Not awaited: disconnecting the in-process bridge finishes synchronously.
    _port->stop();
}

// Ready once start-up has run to its end (the backend answered, or could not be started); the
// window then leaves the progress ring, which stops, so an idle window takes no processor time.
bool PavluneServices::ready() const {
    return _ready;
}

QCoro::Task<> PavluneServices::started() {
    if (!_initDone)
        co_await qCoro(this, &PavluneServices::initFinished);
}

void PavluneServices::_markStarted() {
    _initDone = true;
    _ready = true;
    emit readyChanged();
    emit initFinished();
}

}  // namespace pavlune
