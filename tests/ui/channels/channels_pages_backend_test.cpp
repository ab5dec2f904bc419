// The channels page and the proactive send sheet against the real backend through the bridge and
// the test gateway: a gateway saved and connected from the page shows as "已连接" (its token never
// read back), and a proactive message reaches it.
#include <QSignalSpy>
#include <memory>

#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"
#include "ui/channels/channels_page_controller.h"
#include "ui/channels/proactive_send_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

class ChannelsPagesOnBackend : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        const QString failure = gateway.start("t-good");
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        client = connectedClient();
        page = std::make_unique<ChannelsPageController>(secrets, requestThrough(*client));
        run(page->loadNow());
    }
    QString statusOf(const QString& id) const {
        for (const QVariant& row : page->channels()) {
            if (row.toMap()["id"] == id)
                return row.toMap()["status"].toString();
        }
        return {};
    }

    pavlune::test::ZarGatewayServer gateway;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<ChannelsPageController> page;
};

TEST_F(ChannelsPagesOnBackend, AConnectedGatewayShowsAndTakesAProactiveMessage) {
    EXPECT_FALSE(page->loading());
    EXPECT_EQ(page->notice(), "");
    for (const char* id : {"qq", "wechat", "feishu"})
        EXPECT_EQ(statusOf(id), "未连接") << id;

    QSignalSpy forms(page.get(), &ChannelsPageController::gatewayForm);
    QSignalSpy toasts(page.get(), &ChannelsPageController::toast);
    run(page->editGatewayNow("qq"));
    ASSERT_EQ(forms.size(), 1);
    EXPECT_EQ(forms[0][0].toMap()["url"].toString(), "");
    EXPECT_FALSE(forms[0][0].toMap()["hasToken"].toBool());
    run(page->saveGatewayNow("qq", {{"url", gateway.wsUrl()}, {"guid", "g-1"}, {"token", " t-good "}}));
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0][0].toString(), "已连接");
    EXPECT_EQ(statusOf("qq"), "已连接");
    run(page->editGatewayNow("qq"));
    const QVariantMap form = forms.last()[0].toMap();
    EXPECT_TRUE(form["hasToken"].toBool());
    EXPECT_EQ(form["guid"].toString(), "g-1");
    for (const QVariant& value : form)
        EXPECT_FALSE(value.toString().contains("t-good"));
    // Saved again with the token field blank: the stored token still opens the gateway.
    run(page->saveGatewayNow("qq", form));
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[1][0].toString(), "已连接");

    std::unique_ptr<ProactiveSendController> sheet(page->proactiveSend(nullptr));
    run(sheet->loadTargetsNow());
    EXPECT_EQ(sheet->status(), "");
    sheet->pickChannel("qq");
    sheet->setReceiver("u-9");
    run(sheet->sendNow(" 你好 "));
    EXPECT_EQ(sheet->status(), "已发送到 qq（真实回执）");
    EXPECT_TRUE(sheet->ok());
    ASSERT_TRUE(spinUntil([&] {
        const Json log = gateway.log();
        for (const Json& e : log["received"]) {
            if (e["method"] == "session.update" && e["user_id"] == "u-9")
                return e["payload"]["content"]["text"] == "你好";
        }
        return false;
    })) << gateway.log().dump();

    // A channel without its platform's credentials says why it cannot send.
    sheet->pickChannel("wechat");
    sheet->setReceiver("wx-1");
    run(sheet->sendNow("hi"));
    EXPECT_FALSE(sheet->ok());
    EXPECT_EQ(sheet->status(), "发送失败：微信 iLink 尚未完成扫码登录（本机无凭据）");
}

}  // namespace
