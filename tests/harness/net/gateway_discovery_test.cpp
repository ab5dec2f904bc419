// Gateway discovery over a real network: a broadcast probe on a pair of virtual interfaces inside a
// network namespace the test makes for itself, so that no probe reaches the machine's own network;
// and many discoveries at once, which must leave no socket behind.
#include <QCoreApplication>
#include <QDir>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUdpSocket>
#include <vector>

#include "harness/net/gateway_discovery.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// Set for the copy of this program that runs inside the namespace.
constexpr const char* kInsideNamespace = "PAVLUNE_DISCOVERY_NETNS";

// A gateway's discovery side: answers every probe that reaches its port with `answer`.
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

private:
    QByteArray _answer;
    QUdpSocket _socket;
    int _probes = 0;
    QHostAddress _from;
};

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Inside the namespace: two ends of a virtual cable on 10.9.0.0/24, the gateway listening on all
// addresses, and only the subnet's broadcast address probed.
TEST(GatewayDiscoveryLan, ABroadcastProbeFindsTheGatewayOnTheLocalNetwork) {
    if (qEnvironmentVariableIsEmpty(kInsideNamespace))
        GTEST_SKIP() << "runs inside the network namespace that RunsInsideANetworkNamespaceOfItsOwn makes";
    ProbeAnswerer gateway("PAVLUNE_GW|lan|8080");
    DiscoverySettings settings;
    settings.broadcastTargets = {QStringLiteral("10.9.0.255")};
    settings.probeLoopback = false;
    settings.port = gateway.port();
    const std::optional<QString> found = run(GatewayDiscovery::discover(settings));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->startsWith("http://10.9.0.")) << found->toStdString();
    EXPECT_TRUE(found->endsWith(":8080")) << found->toStdString();
    EXPECT_GE(gateway.probes(), 1);
    EXPECT_TRUE(gateway.from().toString().startsWith("10.9.0.")) << gateway.from().toString().toStdString();

    // A target outside every network of the namespace is skipped, and then nothing answers.
    settings.broadcastTargets = {QStringLiteral("10.77.0.255")};
    EXPECT_EQ(run(GatewayDiscovery::discover(settings)), std::nullopt);
}

TEST(GatewayDiscoveryLan, RunsInsideANetworkNamespaceOfItsOwn) {
    if (!qEnvironmentVariableIsEmpty(kInsideNamespace))
        GTEST_SKIP() << "already inside";
    const QString setup = QStringLiteral(
        "set -e; ip link set lo up; ip link add pv0 type veth peer name pv1;"
        " ip addr add 10.9.0.1/24 brd + dev pv0; ip addr add 10.9.0.2/24 brd + dev pv1;"
        " ip link set pv0 up; ip link set pv1 up;"
        " exec \"$0\" --gtest_filter=GatewayDiscoveryLan.ABroadcastProbeFindsTheGatewayOnTheLocalNetwork");
    QProcess inside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideNamespace), QStringLiteral("1"));
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"),
                 {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"), setup,
                  QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(inside.waitForFinished(120000)) << "the namespace's run did not end";
    const QString output = QString::fromLocal8Bit(inside.readAll());
    EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(GatewayDiscovery, FiftyAtOnceAllFindTheGatewayAndLeaveNoSocketBehind) {
    ProbeAnswerer gateway("PAVLUNE_GW|home|50432");
    DiscoverySettings settings;
    settings.broadcastTargets = {};
    settings.port = gateway.port();
    const int before = openDescriptors();
    std::vector<QCoro::Task<std::optional<QString>>> runs;
    for (int i = 0; i < 50; ++i)
        runs.push_back(GatewayDiscovery::discover(settings));
    for (auto& discovery : runs)
        EXPECT_EQ(run(std::move(discovery)), QStringLiteral("http://127.0.0.1:50432"));
    runs.clear();
    EXPECT_EQ(gateway.probes(), 50);
    EXPECT_LE(openDescriptors(), before);
}

}  // namespace
