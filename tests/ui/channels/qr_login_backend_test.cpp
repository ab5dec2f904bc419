// The QR login sheet against the real messaging service and the test gateway: a gateway found on
// the local network (the loopback probe only) gets nothing until the user says yes, and then binds
// by QR; a typed gateway binds through the whole backend and the bridge. In both the peer confirms
// the login and the channel ends up connected.
#include <QSignalSpy>
#include <memory>

#include "bridge/bridge_envelope.h"
#include "harness/core/action_table.h"
#include "harness/core/secret_store.h"
#include "harness/im_service/im_service.h"
#include "harness/shell/shell_runner.h"
#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"
#include "ui/channels/channels_page_controller.h"
#include "ui/channels/qr_login_controller.h"

using namespace pavlune;
using namespace std::chrono_literals;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

QCoro::Task<BridgeEnvelope> answerFrom(const TopicTable* topics, QString topic, Json payload) {
    Json reply = co_await (*topics->find(topic))(std::move(payload));
    co_return BridgeEnvelope::control(topic, std::move(reply), QStringLiteral("test"));
}

// The gateway's QR login as the peer plays it: the code is scanned, then the login confirmed with
// the agent address and the token the gateway wants.
Json scannedThenConfirmed(const pavlune::test::ZarGatewayServer& gateway) {
    return {{"status",
             {{{"json", {{"status", "waiting"}}}},
              {{"json", {{"status", "scanned"}}}},
              {{"json",
                {{"status", "confirmed"}, {"ws_url", u8(gateway.wsUrl())}, {"guid", "g-1"}, {"token", "t-good"}}}}}}};
}

QString statusOf(const ChannelsPageController& page, const QString& id) {
    for (const QVariant& row : page.channels()) {
        if (row.toMap()["id"] == id)
            return row.toMap()["status"].toString();
    }
    return {};
}

// The messaging service alone, with its clocks fast and its search of the network reaching only
// the test gateway's discovery port on loopback.
class FoundGatewayLogin : public pavlune::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        const quint16 udpPort = pavlune::test::freePort();
        ASSERT_EQ(gateway.start("t-good", udpPort), "");
        ImServiceSettings settings;
        // The direct WeChat login finds nothing there, so the login looks for a gateway.
        settings.ilink.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(pavlune::test::freePort());
        settings.loginPoll = 50ms;
        settings.discovery.broadcastTargets = {};
        settings.discovery.port = udpPort;
        settings.discovery.wait = 300ms;
        shell = std::make_unique<ShellRunner>(
            *store, [](QString) -> QCoro::Task<MiniShell::Evaluation> { co_return MiniShell::Evaluation{}; });
        im = std::make_unique<ImService>(
            *store, *shell, [](Json) -> QCoro::Task<Json> { co_return Json::object(); },
            []() -> QCoro::Task<Json> { co_return Json::object(); }, settings);
        im->setSecretStore(secrets);
        im->registerTopics(topics);
        gateway.control("/control/udp/settings", {{"answers", {"PAVLUNE_GW|书房|" + std::to_string(gateway.port())}}});
        gateway.control("/control/login/settings", scannedThenConfirmed(gateway));
        page = std::make_unique<ChannelsPageController>(secrets, request());
        run(page->loadNow());
    }
    void TearDown() override {
        page.reset();
        im.reset();
    }
    PageRequest request() {
        return [this](QString topic, Json payload) { return answerFrom(&topics, std::move(topic), std::move(payload)); };
    }
    Json event(const Json& payload) { return run((*topics.find("im_event"))(payload)); }
    QString storedUrl() { return textAt(event({{"action", "get_config"}, {"connector", "wechat"}})["config"], "url"); }
    Json loginRequests() { return gateway.control("/control/login/state")["requests"]; }

    pavlune::test::ZarGatewayServer gateway;
    std::shared_ptr<SecretStore> secrets = std::make_shared<MemorySecretStore>();
    TopicTable topics;
    std::unique_ptr<ShellRunner> shell;
    std::unique_ptr<ImService> im;
    std::unique_ptr<ChannelsPageController> page;
};

TEST_F(FoundGatewayLogin, NothingGoesToTheFoundGatewayUntilTheUserSaysYes) {
    const QString found = QStringLiteral("http://127.0.0.1:%1").arg(gateway.port());
    std::unique_ptr<QrLoginController> declined(page->qrLogin("wechat", nullptr));
    run(declined->requestQrNow(QString()));
    ASSERT_EQ(declined->phase(), "candidate") << declined->hint().toStdString();
    EXPECT_EQ(declined->candidateText(), QStringLiteral("书房\n") + found);
    declined->declineCandidate();
    EXPECT_EQ(declined->phase(), "error");
    EXPECT_EQ(storedUrl(), "");
    EXPECT_TRUE(loginRequests().empty()) << loginRequests().dump();
    declined->dismiss();

    std::unique_ptr<QrLoginController> login(page->qrLogin("wechat", nullptr));
    QSignalSpy confirmed(login.get(), &QrLoginController::confirmed);
    run(login->requestQrNow(QString()));
    ASSERT_EQ(login->phase(), "candidate");
    EXPECT_TRUE(loginRequests().empty());
    run(login->acceptCandidateNow());
    EXPECT_EQ(storedUrl(), found);
    EXPECT_EQ(login->qrContent(), "https://gw.invalid/qr/s-1") << login->hint().toStdString();
    ASSERT_TRUE(spinUntil([&] { return login->phase() == "confirmed"; }, 20s)) << login->hint().toStdString();
    EXPECT_EQ(confirmed.size(), 1);
    EXPECT_EQ(login->hint(), "授权成功，连接已建立");
    ASSERT_TRUE(spinUntil([&] { return statusOf(*page, "wechat") == "已连接"; }, 20s))
        << statusOf(*page, "wechat").toStdString();
    EXPECT_TRUE(textAt(loginRequests()[0], "path").endsWith("/qr")) << loginRequests().dump();
    login->dismiss();
}

// The whole backend through the bridge, with the gateway's address typed in the sheet.
class TypedGatewayLogin : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        ASSERT_EQ(gateway.start("t-good"), "");
        gateway.control("/control/login/settings", scannedThenConfirmed(gateway));
        client = connectedClient();
        page = std::make_unique<ChannelsPageController>(secrets, requestThrough(*client));
        run(page->loadNow());
    }

    pavlune::test::ZarGatewayServer gateway;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<ChannelsPageController> page;
};

TEST_F(TypedGatewayLogin, TheSheetBindsTheChannelWhenThePeerConfirms) {
    EXPECT_EQ(statusOf(*page, "wechat"), "未连接");
    std::unique_ptr<QrLoginController> login(page->qrLogin("wechat", nullptr));
    QSignalSpy confirmed(login.get(), &QrLoginController::confirmed);
    QStringList phases;
    QObject::connect(login.get(), &QrLoginController::changed, [&] {
        if (phases.isEmpty() || phases.last() != login->phase())
            phases << login->phase();
    });
    run(login->requestQrNow(gateway.httpUrl()));
    ASSERT_EQ(login->phase(), "waiting") << login->hint().toStdString();
    EXPECT_EQ(login->qrContent(), "https://gw.invalid/qr/s-1");
    ASSERT_TRUE(spinUntil([&] { return login->phase() == "confirmed"; }, 30s)) << login->hint().toStdString();
    EXPECT_EQ(confirmed.size(), 1);
    EXPECT_TRUE(phases.contains("scanned")) << phases.join(',').toStdString();
    ASSERT_TRUE(spinUntil([&] { return statusOf(*page, "wechat") == "已连接"; }, 20s))
        << statusOf(*page, "wechat").toStdString();
    // The token the peer handed over is the backend's alone.
    for (const QString& shown : {login->hint(), login->qrContent(), login->note()})
        EXPECT_FALSE(shown.contains("t-good"));
    login->dismiss();
}

}  // namespace
