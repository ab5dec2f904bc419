#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace pavlune {

// Where the probes go and how long the answers are waited for. The defaults are the product's; tests
// aim at their own loopback listener or at a network namespace of their own.
struct DiscoverySettings {
    QStringList broadcastTargets = {QStringLiteral("255.255.255.255"), QStringLiteral("192.168.1.255")};
    bool probeLoopback = true;
    quint16 port = 50433;
    std::chrono::milliseconds wait = std::chrono::seconds(3);

    // The broadcast targets of the preference "pva.discovery.targets" (a list; an empty text sends
    // no broadcast), whether to probe this computer ("pva.discovery.probeLoopback") and the port of
    // "pva.discovery.port", each the default when unset.
    static DiscoverySettings fromSettings();
};

// A gateway that answered a probe: the name it gave for itself and its HTTP base address.
struct DiscoveredGateway {
    QString name;
    QString address;
};

// Finds the user's messaging gateway on the local network: one UDP probe "PAVLUNE_DISCOVER" to each
// broadcast target and to this computer, the first answer "PAVLUNE_GW|name|port" wins. What it finds
// is only a suggestion: an address anyone on the network could have answered from, which the user
// confirms before any credential is sent there.
class GatewayDiscovery {
public:
    static constexpr const char* kProbe = "PAVLUNE_DISCOVER";

    // "http://" + the answering address + ":" + its port, or nothing when no valid answer came within
    // the wait or the socket could not be used. Never fails.
    static QCoro::Task<std::optional<QString>> discover(DiscoverySettings settings = {});
    // The same search, with the name the gateway answered under (anyone's text: shown as plain text,
    // at most kMaxName characters).
    static QCoro::Task<std::optional<DiscoveredGateway>> find(DiscoverySettings settings = {});

    static constexpr qsizetype kMaxName = 64;

    // The HTTP port an answer names, or nothing when it is not a valid answer.
    static std::optional<quint16> portOf(const QByteArray& answer);
};

}  // namespace pavlune
