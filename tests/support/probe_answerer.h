#pragma once

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "harness/net/gateway_discovery.h"

namespace pavlune::test {

// A gateway's discovery side on a free UDP port of every address: answers every probe that reaches
// it with `answer` (an answer that is not valid makes a discovery wait its whole time).
class ProbeAnswerer {
public:
    explicit ProbeAnswerer(QByteArray answer) : _answer(std::move(answer)) {
        _socket.bind(QHostAddress::AnyIPv4, 0);
        QObject::connect(&_socket, &QUdpSocket::readyRead, [this] {
            while (_socket.hasPendingDatagrams()) {
                const QNetworkDatagram probe = _socket.receiveDatagram();
                if (probe.data() != GatewayDiscovery::kProbe)
                    continue;
                ++_probes;
                _from = probe.senderAddress();
                _socket.writeDatagram(_answer, probe.senderAddress(), quint16(probe.senderPort()));
            }
        });
    }

    quint16 port() const { return _socket.localPort(); }
    int probes() const { return _probes; }
    QHostAddress from() const { return _from; }
    // Discovery settings that probe only this answerer, over loopback, waiting at most `wait`.
    DiscoverySettings loopbackOnly(std::chrono::milliseconds wait = std::chrono::seconds(3)) const {
        DiscoverySettings settings;
        settings.broadcastTargets = {};
        settings.port = port();
        settings.wait = wait;
        return settings;
    }

private:
    QByteArray _answer;
    QUdpSocket _socket;
    int _probes = 0;
    QHostAddress _from;
};

}  // namespace pavlune::test
