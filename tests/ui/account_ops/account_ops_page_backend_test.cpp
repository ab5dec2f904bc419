// The account operations page against the real backend: a draft written, submitted, approved by a
// person and published through the messaging service reaches the test gateway's peer, once.
#include <QSignalSpy>
#include <memory>

#include "support/backend_fixture.h"
#include "support/zar_gateway_server.h"
#include "ui/account_ops/account_ops_page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// Puts the page on the fixture's store and gives it the backend's own sender, so that a
// publication travels through the messaging service to a live gateway. Only the qq connector is
// configured and connected; the second test relies on that.
class AccountOpsPageOnBackend : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        // The gateway accepts only this token, so the configure call below has to pass the same
        // one.
        const QString failure = gateway.start("t-good");
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        const Json configured = dispatch("im_event", {{"action", "configure"},
                                                      {"connector", "qq"},
                                                      {"url", u8(gateway.wsUrl())},
                                                      {"guid", "g-1"},
                                                      {"token", "t-good"}});
        ASSERT_TRUE(isTrueAt(configured, "ok")) << configured.dump();
        const Json connected = dispatch("im_event", {{"action", "connect"}, {"connector", "qq"}});
        ASSERT_TRUE(isTrueAt(connected, "connected")) << connected.dump();
        page = std::make_unique<AccountOpsPageController>(store.get(), AccountOpsPageController::senderFor(backend.get()));
        run(page->loadNow());
        ASSERT_EQ(page->error(), "");
    }
    // Runs one guarded change and answers what it told.
    QString change(const std::function<void()>& action) {
        // The spy is attached before the action runs, so a toast told at once is caught as well.
        // Waiting for the busy flag to clear too lets the caller read reloaded rows and start the
        // next change, and the first toast is the answer.
        QSignalSpy toasts(page.get(), &AccountOpsPageController::toast);
        action();
        if (!spinUntil([&] { return !toasts.isEmpty() && !page->busy(); }, std::chrono::seconds(20)))
            return QStringLiteral("(nothing told)");
        return toasts[0][0].toString();
    }
    QString draftStatus() const { return page->drafts()[0].toMap()["status"].toString(); }
    // Fetches the gateway's log anew on each call and counts the messages with exactly this text
    // for peer u-9, the target of the first test's draft.
    int deliveries(const QString& text) {
        int count = 0;
        const Json log = gateway.log();
        for (const Json& e : log["received"]) {
            if (e["method"] == "session.update" && e["user_id"] == "u-9" && e["payload"]["content"]["text"] == u8(text))
                ++count;
        }
        return count;
    }

    // Declared before the page, so the page is destroyed first and the gateway after it.
    pavlune::test::ZarGatewayServer gateway;
    std::unique_ptr<AccountOpsPageController> page;
};

TEST_F(AccountOpsPageOnBackend, AnApprovedDraftIsPublishedToThePeerOnce) {
    EXPECT_EQ(change([&] { page->addAccount("qq", "运营号", "env:QQ_BOT_TOKEN"); }), "操作完成");
    const QString accountId = page->accounts()[0].toMap()["id"].toString();
    // Not wrapped in change(): the new draft is expected in the rows as soon as the call returns.
    page->createDraft(accountId, "新品上架通知", "", "", "u-9");
    ASSERT_EQ(page->drafts().size(), 1);
    const QString draftId = page->drafts()[0].toMap()["id"].toString();
    EXPECT_EQ(draftStatus(), "草稿");

    // Not approved yet: the channel is not called.
    EXPECT_EQ(change([&] { page->publish(draftId); }), "仅 approved 草稿可发布，当前 draft");
    EXPECT_EQ(change([&] { page->submit(draftId); }), "操作完成");
    EXPECT_EQ(draftStatus(), "待审批");
    EXPECT_EQ(change([&] { page->approve(draftId); }), "操作完成");
    EXPECT_EQ(draftStatus(), "已批准");
    EXPECT_EQ(deliveries("新品上架通知"), 0);

    EXPECT_EQ(change([&] { page->publish(draftId); }), "操作完成");
    EXPECT_EQ(draftStatus(), "已发布");
    EXPECT_EQ(page->drafts()[0].toMap()["error"].toString(), "");
    // Polls the log, since the page's success toast does not by itself show that the gateway has
    // logged the message.
    ASSERT_TRUE(spinUntil([&] { return deliveries("新品上架通知") == 1; })) << gateway.log().dump();
    // Published once: a second publish is refused by the store and sends nothing more.
    EXPECT_EQ(change([&] { page->publish(draftId); }), "仅 approved 草稿可发布，当前 published");
    EXPECT_EQ(deliveries("新品上架通知"), 1);
    // The newest audit entry comes first, so row 0 is the publish refused just above.
    const QString actions = page->audit()[0].toMap()["title"].toString();
    EXPECT_TRUE(actions.startsWith("draft.publish_denied")) << actions.toStdString();
    for (const QVariant& row : page->audit())
        EXPECT_FALSE(row.toMap()["subtitle"].toString().contains("t-good"));
}

// No wechat connector was set up, so an approved draft gets as far as the channel and fails there.
TEST_F(AccountOpsPageOnBackend, APublicationTheChannelCannotDeliverFailsWithItsError) {
    EXPECT_EQ(change([&] { page->addAccount("wechat", "微信号", "env:WECHAT_TOKEN"); }), "操作完成");
    page->createDraft(page->accounts()[0].toMap()["id"].toString(), "hi", "", "", "wx-1");
    const QString draftId = page->drafts()[0].toMap()["id"].toString();
    // The answers are not checked here: had either step failed, the draft could not reach the
    // failed status expected below.
    change([&] { page->submit(draftId); });
    change([&] { page->approve(draftId); });
    const QString told = change([&] { page->publish(draftId); });
    EXPECT_FALSE(told.isEmpty());
    EXPECT_NE(told, "操作完成");
    EXPECT_EQ(draftStatus(), "发布失败");
    // The row shows the same text as the toast, behind a prefix.
    EXPECT_EQ(page->drafts()[0].toMap()["error"].toString(), QStringLiteral("错误：") + told);
}

}  // namespace
