// Gateway discovery over a real network: a broadcast probe on a pair of virtual interfaces inside a
// network namespace the test makes for itself, so that no probe reaches the machine's own network;
// and many discoveries at once, which must leave no socket behind.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <vector>

#include "harness/net/gateway_discovery.h"
#include "support/probe_answerer.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::ProbeAnswerer;
using pavlune::test::run;

namespace {

// Set for the copy of this program that runs inside the namespace.
constexpr const char* kInsideNamespace = "PAVLUNE_DISCOVERY_NETNS";

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Inside the namespace: two ends of a virtual cable on 10.9.0.0/24, the gateway listening on all
// addresses, and only the subnet's broadcast address probed.
TEST(GatewayDiscoveryLanChild, ABroadcastProbeFindsTheGatewayOnTheLocalNetwork) {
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
        " exec \"$0\" --gtest_filter=GatewayDiscoveryLanChild.ABroadcastProbeFindsTheGatewayOnTheLocalNetwork");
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

// What the program's services probe: the product's targets and port unless the preferences say
// otherwise; an empty target list probes this computer only.
TEST(GatewayDiscovery, TheTargetsAndThePortArePreferences) {
    const DiscoverySettings defaults = DiscoverySettings::fromSettings();
    EXPECT_EQ(defaults.broadcastTargets, QStringList({"255.255.255.255", "192.168.1.255"}));
    EXPECT_EQ(defaults.port, 50433);
    EXPECT_TRUE(defaults.probeLoopback);

    QSettings preferences;
    preferences.setValue("pva.discovery.targets", QStringList{"10.1.2.255", " 127.0.0.1 "});
    preferences.setValue("pva.discovery.port", 4242);
    preferences.setValue("pva.discovery.probeLoopback", false);
    const DiscoverySettings elsewhere = DiscoverySettings::fromSettings();
    EXPECT_EQ(elsewhere.broadcastTargets, QStringList({"10.1.2.255", "127.0.0.1"}));
    EXPECT_EQ(elsewhere.port, 4242);
    EXPECT_FALSE(elsewhere.probeLoopback);
    preferences.remove("pva.discovery.probeLoopback");
    preferences.setValue("pva.discovery.port", 0);
    EXPECT_EQ(DiscoverySettings::fromSettings().port, 50433);

    ProbeAnswerer gateway("PAVLUNE_GW|home|8080");
    preferences.setValue("pva.discovery.targets", QString());
    preferences.setValue("pva.discovery.port", gateway.port());
    const DiscoverySettings set = DiscoverySettings::fromSettings();
    preferences.remove("pva.discovery.targets");
    preferences.remove("pva.discovery.port");
    EXPECT_TRUE(set.broadcastTargets.isEmpty());
    EXPECT_EQ(run(GatewayDiscovery::discover(set)), QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(gateway.probes(), 1);
}

TEST(GatewayDiscovery, FindGivesTheNameTheGatewayAnsweredUnderAsOneShortLine) {
    const struct {
        QByteArray answer;
        QString name;
    } cases[] = {
        {"PAVLUNE_GW|home|8080", "home"},
        {"PAVLUNE_GW||8080|extra", ""},
        {" PAVLUNE_GW|  书房\r\n  网关\t|8080\n", "书房 网关"},
        {"PAVLUNE_GW|" + QByteArray(200, 'n') + "|8080", QString(GatewayDiscovery::kMaxName, 'n')},
    };
    for (const auto& c : cases) {
        ProbeAnswerer gateway(c.answer);
        const std::optional<DiscoveredGateway> found = run(GatewayDiscovery::find(gateway.loopbackOnly()));
        ASSERT_TRUE(found.has_value()) << c.answer.toStdString();
        EXPECT_EQ(found->name, c.name) << c.answer.toStdString();
        EXPECT_EQ(found->address, "http://127.0.0.1:8080");
    }
}
