/*
 * Lets two processes meet on a local socket whose name both derive from the data folder's path.
 * The connection itself is the message: no bytes are sent, and the listener hangs up and emits
 * `rung`.
 */
#include "runner/window_doorbell.h"

#include <QCryptographicHash>
#include <QLocalSocket>

namespace pavlune {

namespace {

constexpr int kRingMs = 1000;

}  // namespace

QString WindowDoorbell::nameFor(const QString& dataFolder) {
    // Both sides must pass the same spelling of the path. Sixteen hex digits keep the name at 24
    // characters however long the path is.
    const QByteArray hash = QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("pavlune-") + QString::fromLatin1(hash.toHex().left(16));
}

WindowDoorbell::WindowDoorbell(const QString& dataFolder, QObject* parent) : QObject(parent) {
    const QString name = nameFor(dataFolder);
    QLocalServer::removeServer(name);
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting visitors, so the queue is emptied.
        while (QLocalSocket* visitor = _server.nextPendingConnection()) {
            connect(visitor, &QLocalSocket::disconnected, visitor, &QObject::deleteLater);
            visitor->disconnectFromServer();
            emit rung();
        }
    });
    _server.listen(name);
}

bool WindowDoorbell::ring(const QString& dataFolder) {
    QLocalSocket socket;
    socket.connectToServer(nameFor(dataFolder));
    if (!socket.waitForConnected(kRingMs))
        return false;
    socket.waitForDisconnected(kRingMs);
    return true;
}

}  // namespace pavlune
