#include "harness/net/gateway_discovery.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSettings>
#include <QUdpSocket>

#include "harness/core/signal_wait.h"

namespace pavlune {

namespace {

constexpr std::chrono::milliseconds kRecheck{50};
const QString kPrefix = QStringLiteral("PAVLUNE_GW|");

// The fields after the prefix of an answer, nothing when the prefix or the port field is missing.
std::optional<QStringList> fieldsOf(const QByteArray& answer) {
    const QString text = QString::fromUtf8(answer).trimmed();
    if (!text.startsWith(kPrefix))
        return std::nullopt;
    QStringList fields = text.mid(kPrefix.size()).split('|');
    if (fields.size() < 2)
        return std::nullopt;
    return fields;
}

}  // namespace

DiscoverySettings DiscoverySettings::fromSettings() {
    DiscoverySettings settings;
    const QSettings preferences;
    const QVariant targets = preferences.value(QStringLiteral("pva.discovery.targets"));
    if (targets.isValid()) {
        settings.broadcastTargets.clear();
        for (const QString& target : targets.toStringList()) {
            if (!target.trimmed().isEmpty())
                settings.broadcastTargets.append(target.trimmed());
        }
    }
    settings.probeLoopback =
        preferences.value(QStringLiteral("pva.discovery.probeLoopback"), settings.probeLoopback).toBool();
    const int port = preferences.value(QStringLiteral("pva.discovery.port"), settings.port).toInt();
    if (port >= 1 && port <= 65535)
        settings.port = quint16(port);
    return settings;
}

std::optional<quint16> GatewayDiscovery::portOf(const QByteArray& answer) {
    const std::optional<QStringList> fields = fieldsOf(answer);
    if (!fields)
        return std::nullopt;
    // Plain decimal digits only: no sign, no blanks, no other base.
    const QString port = fields->at(1);
    if (port.isEmpty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](QChar c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    const int value = port.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

QCoro::Task<std::optional<QString>> GatewayDiscovery::discover(DiscoverySettings settings) {
    const std::optional<DiscoveredGateway> found = co_await find(std::move(settings));
    if (!found)
        co_return std::nullopt;
    co_return found->address;
}

QCoro::Task<std::optional<DiscoveredGateway>> GatewayDiscovery::find(DiscoverySettings settings) {
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        co_return std::nullopt;
    QList<QHostAddress> targets;
    for (const QString& text : std::as_const(settings.broadcastTargets)) {
        QHostAddress address;
        if (address.setAddress(text))
            targets.append(address);
    }
    if (settings.probeLoopback)
        targets.append(QHostAddress(QHostAddress::LocalHost));
    const QByteArray probe(kProbe);
    for (const QHostAddress& target : std::as_const(targets)) {
        // A target the network cannot reach (no route, no broadcast) is skipped.
        socket.writeDatagram(probe, target, settings.port);
    }
    QElapsedTimer clock;
    clock.start();
    while (true) {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram(4096);
            if (!datagram.isValid())
                continue;
            if (const std::optional<quint16> port = portOf(datagram.data())) {
                QHostAddress from = datagram.senderAddress();
                bool mapped = false;
                const quint32 v4 = from.toIPv4Address(&mapped);
                if (mapped)
                    from = QHostAddress(v4);
                // Line breaks and runs of blanks would only garble the line that shows it.
                const QString name = fieldsOf(datagram.data())->at(0).simplified().left(kMaxName);
                co_return DiscoveredGateway{name, QStringLiteral("http://%1:%2").arg(from.toString()).arg(*port)};
            }
        }
        const auto left = settings.wait - std::chrono::milliseconds(clock.elapsed());
        if (left <= std::chrono::milliseconds::zero())
            co_return std::nullopt;
        // Woken by the next datagram, and at the latest after a short while: a burst of datagrams can
        // arrive with one notice only, and the queue is looked at again either way.
        co_await signalWithin(&socket, &QUdpSocket::readyRead,
                              std::min<std::chrono::milliseconds>(left, kRecheck));
    }
}

}  // namespace pavlune
