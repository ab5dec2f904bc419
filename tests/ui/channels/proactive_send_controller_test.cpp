/*
 * Drives the send sheet's controller without a screen, against scripted answers to its two
 * requests: the read of recent targets and the send itself. Each test builds the script first and
 * hands its request function to the controller, then loads the targets, picks channel, scope and
 * receiver, and sends. What is checked is the state the sheet shows and the exact payload that
 * left. Since the targets read is always the first recorded call, a send shows up as the second.
 */
#include "ui/channels/proactive_send_controller.h"

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

// Good and bad shapes side by side: qq has twelve targets, more than the sheet shows, with only
// the first a group; wechat has an element that is no map; feishu's one target lacks an id; line
// holds a string where a list belongs.
Json targetsAnswer() {
    Json qq = Json::array();
    for (int i = 0; i < 12; ++i)
        qq.push_back({{"id", "g" + std::to_string(i)}, {"type", i == 0 ? "group" : "user"}, {"at", "2026-01-01T00:00:00"}});
    return {{"ok", true},
            {"targets",
             {{"qq", qq},
              {"wechat", Json::array({{{"id", "wx-1"}, {"type", "user"}}, Json("x")})},
              {"feishu", Json::array({{{"type", "user"}}})},
              {"line", "not a list"}}}};
}

// The handler reads these fields at the time of a request, so a test may change them after the
// controller is built. It captures this, so the struct must stay where it was made.
struct ScriptedSends {
    Json sendAnswer = {{"ok", true}, {"sent", true}, {"results", Json::array({{{"ok", true}, {"connector", "qq"}}})}};
    bool raiseSend = false;
    bool raiseTargets = false;
    ScriptedRequests requests{[this](const QString&, const Json& payload) {
        if (actionOf(payload) == "send_targets") {
            if (raiseTargets)
                throw std::runtime_error("后端未连接");
            return targetsAnswer();
        }
        if (raiseSend)
            throw std::runtime_error("im_event 请求超时（timeout 45 s）");
        return sendAnswer;
    }};
};

TEST(ProactiveSendTest, TargetsPreselectTheFirstAndShowEightChips) {
    ScriptedSends backend;
    ProactiveSendController sheet(backend.requests.request());
    EXPECT_TRUE(sheet.loading());
    run(sheet.loadTargetsNow());
    EXPECT_FALSE(sheet.loading());
    // The sheet starts on wechat, whose first target is chosen without a tap.
    EXPECT_EQ(sheet.selectedTarget(), "wx-1");
    EXPECT_EQ(sheet.targetChips().size(), 1);  // the element that is no map is dropped
    EXPECT_FALSE(sheet.choosesScope());

    sheet.setReceiver("typed");
    sheet.pickChannel("qq");
    // Changing the channel drops the typed id, since an id typed for one platform means nothing on
    // another; the new channel's first target takes its place.
    EXPECT_EQ(sheet.receiver(), "");
    EXPECT_EQ(sheet.selectedTarget(), "g0");
    const QVariantList chips = sheet.targetChips();
    // Twelve targets are cut to eight chips. g0 is of type group and gets the group prefix, g1 is
    // a user and shows its bare id.
    ASSERT_EQ(chips.size(), 8);
    EXPECT_EQ(chips[0].toMap()["label"].toString(), "群 g0");
    EXPECT_EQ(chips[1].toMap()["label"].toString(), "g1");
    EXPECT_EQ(sheet.receiverLabel(), "openid / group_openid（可留空用上方目标）");
    EXPECT_EQ(sheet.usersLabel(), "单聊");

    sheet.pickChannel("feishu");  // its first target has no id
    EXPECT_EQ(sheet.selectedTarget(), "");
    EXPECT_EQ(sheet.groupsLabel(), "chat_id");
    sheet.pickChannel("line");
    // The backend listed line, but it is not a channel the sheet offers, so the pick is ignored
    // and feishu stays.
    EXPECT_EQ(sheet.channel(), "feishu");
}

TEST(ProactiveSendTest, SendsTellTheirOutcome) {
    // The receiver is the typed text once trimmed, or else the chosen target: " typed " with chip
    // 3 sends to "typed", an empty field with chip 3 sends to "g3". Only feishu renames the scope,
    // groups to chat_id and users to open_id. An empty message or a missing receiver stops the
    // send before a request is made. An answer that is no map counts as a failure of unknown
    // cause.
    const struct {
        const char* name;
        QString channel;
        QString scope;
        QString receiver;  // typed
        int chip;          // -1: none chosen
        QString message;
        Json answer;  // null: the request raises
        QString status;
        bool ok;
        QString sent;  // the request's payload; empty: nothing sent
    } cases[] = {
        {"empty", "qq", "users", "", -1, "  ", Json{}, "消息内容为空", false, ""},
        {"noReceiver", "feishu", "users", "  ", -1, "hi", Json{}, "缺少接收方：选一个真实会话，或手填 id", false, ""},
        {"typedWins", "qq", "groups", " typed ", 3, " hi ",
         Json{{"ok", true}, {"results", Json::array({{{"ok", true}, {"connector", "qq"}}})}}, "已发送到 qq（真实回执）", true,
         R"({"action":"send","connector":"qq","to":"typed","text":"hi","scope":"groups"})"},
        {"chip", "qq", "users", "", 3, "hi", Json{{"ok", true}, {"results", Json::array()}}, "已发送到 qq（真实回执）", true,
         R"({"action":"send","connector":"qq","to":"g3","text":"hi","scope":"users"})"},
        {"feishuGroups", "feishu", "groups", "oc_1", -1, "hi", Json{{"ok", true}}, "已发送到 feishu（真实回执）", true,
         R"({"action":"send","connector":"feishu","to":"oc_1","text":"hi","scope":"chat_id"})"},
        {"feishuUsers", "feishu", "users", "ou_1", -1, "hi", Json{{"ok", true}}, "已发送到 feishu（真实回执）", true,
         R"({"action":"send","connector":"feishu","to":"ou_1","text":"hi","scope":"open_id"})"},
        {"wechatKeepsKind", "wechat", "groups", "", -1, "hi",
         Json{{"ok", false}, {"error", "微信 iLink 尚未完成扫码登录（本机无凭据）"}},
         "发送失败：微信 iLink 尚未完成扫码登录（本机无凭据）", false,
         R"({"action":"send","connector":"wechat","to":"wx-1","text":"hi","scope":"groups"})"},
        {"notAMap", "wechat", "users", "", -1, "hi", Json::array(), "发送失败：未知原因", false,
         R"({"action":"send","connector":"wechat","to":"wx-1","text":"hi","scope":"users"})"},
        {"raised", "wechat", "users", "", -1, "hi", Json(), "发送失败：im_event 请求超时（timeout 45 s）", false,
         R"({"action":"send","connector":"wechat","to":"wx-1","text":"hi","scope":"users"})"},
    };
    for (const auto& c : cases) {
        ScriptedSends backend;
        // A null answer stands for a request that throws; an empty array is not null and is
        // returned as it is.
        backend.raiseSend = c.answer.is_null();
        backend.sendAnswer = c.answer;
        ProactiveSendController sheet(backend.requests.request());
        run(sheet.loadTargetsNow());
        // The channel goes first, because picking one clears the typed receiver and chooses its
        // first target again.
        sheet.pickChannel(c.channel);
        sheet.setScope(c.scope);
        if (c.chip >= 0)
            sheet.pickTarget(c.chip);
        sheet.setReceiver(c.receiver);
        run(sheet.sendNow(c.message));
        EXPECT_EQ(sheet.status(), c.status) << c.name;
        EXPECT_EQ(sheet.ok(), c.ok) << c.name;
        EXPECT_FALSE(sheet.sending()) << c.name;
        // One call means only the targets were read. Otherwise the send is at index 1, and value()
        // gives an empty string instead of going out of range if it never left.
        if (c.sent.isEmpty())
            EXPECT_EQ(backend.requests.calls.size(), 1) << c.name;
        else
            EXPECT_EQ(backend.requests.calls.value(1), "im_event " + c.sent) << c.name;
    }
}

TEST(ProactiveSendTest, OneSendAtATimeAndAFailedTargetsReadIsTold) {
    ScriptedSends backend;
    backend.raiseTargets = true;
    ProactiveSendController sheet(backend.requests.request());
    run(sheet.loadTargetsNow());
    EXPECT_FALSE(sheet.loading());
    EXPECT_EQ(sheet.status(), "读取目标失败：后端未连接");
    // With no targets the sheet still works: the send below goes to a typed id.
    EXPECT_TRUE(sheet.targetChips().isEmpty());

    sheet.setReceiver("wx-9");
    EXPECT_EQ(sheet.status(), "");  // typing clears the line
    backend.requests.hold = true;
    sheet.sendMessage("hi");
    // Not awaited, so the second call arrives while the first is still held; it must be dropped,
    // not queued. That leaves two calls in the end, the failed targets read and one send.
    sheet.sendMessage("hi");
    EXPECT_TRUE(sheet.sending());
    EXPECT_EQ(sheet.status(), "发送中…");
    EXPECT_EQ(backend.requests.waiting, 1);
    backend.requests.release();
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return !sheet.sending(); }));
    EXPECT_EQ(backend.requests.calls.size(), 2);

    // A send whose sheet closed meanwhile changes nothing.
    backend.requests.hold = true;
    sheet.sendMessage("again");
    sheet.close();
    backend.requests.release();
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return backend.requests.waiting == 0; }));
    // The late answer is not written into a closed sheet, so the flag keeps the value it had at
    // the close.
    EXPECT_TRUE(sheet.sending());
}

}  // namespace
