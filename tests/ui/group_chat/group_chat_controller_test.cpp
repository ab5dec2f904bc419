/*
 * Tests the group chat controller and the payload it sends, mostly with scripted answers. The
 * fixture loads a model registry, adds one cloud model that points at a local scripted server, and
 * builds the controller on that registry and a recording request function. A question and ticked
 * models go in, a model_group payload goes out, and the answer comes back as a result map or as a
 * toast. The last test replaces the scripted requests with a connected backend client, so the
 * question travels on to the scripted server and its reply comes back.
 */
#include "ui/group_chat/group_chat_controller.h"

#include <QSignalSpy>

#include "bridge/backend_client.h"
#include "harness/core/secret_store.h"
#include "support/backend_fixture.h"
#include "support/scripted_openai_server.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

// Members are destroyed in reverse order, so the spy goes before the page, and the page before the
// requests and the registry it was built from. Keep that order when adding members.
class GroupChatTest : public pavlune::test::BackendFixture {
protected:
    void SetUp() override {
        // The base set-up has to run first, because the registry is loaded from the store it
        // prepares.
        BackendFixture::SetUp();
        registry = run(ModelRegistry::load(*store, secrets));
        // An empty optional means the model was added. The tests below rely on this entry: it
        // sorts first in the registry, and its key and name are checked in the payload and in the
        // replies.
        ASSERT_EQ(run(registry->addCloud(server.apiBase(), "sk-test", "m", "Peer")), std::nullopt);
        page = std::make_unique<GroupChatController>(*registry, requests.request());
        toasts = std::make_unique<QSignalSpy>(page.get(), &GroupChatController::toast);
    }

    QStringList ids() const {
        QStringList all;
        for (const ModelEntry& entry : registry->entries())
            all << entry.id;
        return all;
    }
    // Gives a null string when nothing was told, so a missing toast fails the comparison instead
    // of reading the last item of an empty list.
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last().first().toString(); }

    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    pavlune::test::ScriptedOpenAiServer server{QStringList{"对端的回答"}};
    std::unique_ptr<ModelRegistry> registry;
    ScriptedRequests requests;
    std::unique_ptr<GroupChatController> page;
    std::unique_ptr<QSignalSpy> toasts;
};

}  // namespace

TEST_F(GroupChatTest, AtMostSixTicks) {
    const QStringList all = ids();
    // The highest index used below is 6, so this stops a short registry before the list is read
    // past its end.
    ASSERT_GE(all.size(), 8);
    for (int i = 0; i < 6; ++i)
        page->tick(all[i], true);
    EXPECT_TRUE(toasts->isEmpty());
    // The seventh tick is refused as a whole: it raises the toast, the count stays at 6 and the
    // new id is not among the ticked ones.
    page->tick(all[6], true);
    EXPECT_EQ(lastToast(), "最多选择 6 个模型");
    EXPECT_EQ(page->tickedIds().size(), 6);
    EXPECT_FALSE(page->tickedIds().contains(all[6]));
    // Unticking makes room again: 6 - 1 + 1 gives 6, now with the id that was refused before.
    page->tick(all[0], false);
    page->tick(all[6], true);
    EXPECT_TRUE(page->tickedIds().contains(all[6]));
    EXPECT_EQ(page->tickedIds().size(), 6);
}

TEST_F(GroupChatTest, ThePayloadFollowsRegistryOrderAndNamesTheFirstCloudModerator) {
    // A local list, because the three references below point into it and must stay valid for the
    // whole test.
    const QList<ModelEntry> entries = registry->entries();
    const ModelEntry& engine = entries.last();
    const ModelEntry& free = entries[entries.size() - 2];
    const ModelEntry& cloud = entries.first();
    // The ticks are a set and carry no order, so the order of the names can come only from the
    // entries. Ticking free and cloud must give cloud, then free, with cloud as aggregator; free
    // with the engine makes free the aggregator; the engine alone gives none.
    const struct {
        const char* name;
        QSet<QString> ticked;
        QStringList names;
        std::optional<Json> aggregator;
    } cases[] = {
        {"engineOnly", {engine.id}, {engine.name}, std::nullopt},
        {"freeTickedAfterCloud", {free.id, cloud.id}, {cloud.name, free.name}, ModelRegistry::paramsOf(cloud)},
        {"freeAndEngine", {engine.id, free.id}, {free.name, engine.name}, ModelRegistry::paramsOf(free)},
    };
    for (const auto& c : cases) {
        const Json payload = groupChatPayload("  为什么？ ", entries, c.ticked);
        EXPECT_EQ(payload["text"], "为什么？") << c.name;
        QStringList names;
        for (const Json& member : payload["models"])
            names << textAt(member, "name");
        EXPECT_EQ(names, c.names) << c.name;
        // With no aggregator the key must be absent altogether; a null value under it would fail
        // here.
        EXPECT_EQ(payload.contains("aggregator"), c.aggregator.has_value()) << c.name;
        if (c.aggregator)
            EXPECT_EQ(payload["aggregator"], *c.aggregator) << c.name;
    }
    const Json one = groupChatPayload("q", entries, {cloud.id});
    EXPECT_EQ(one["models"][0]["api_key"], "sk-test");
    EXPECT_EQ(one["models"][0]["model_kind"], "cloud");
}

TEST_F(GroupChatTest, NoticesBeforeSendingAndTheResultStates) {
    run(page->sendNow());
    EXPECT_EQ(lastToast(), "请输入要讨论的问题");
    page->setQuestion("   ");
    run(page->sendNow());
    EXPECT_EQ(lastToast(), "请输入要讨论的问题");
    page->setQuestion("问题");
    run(page->sendNow());
    EXPECT_EQ(lastToast(), "至少选择一个模型");
    // The three attempts above, with no question, a blank one and no model ticked, all stopped
    // before a request was made.
    EXPECT_TRUE(requests.calls.isEmpty());
    page->tick(ids().last(), true);

    // One full reply, one failure without name, engine or time, and one item that is no map. The
    // answered case expects two rows from these three: the second takes the name 模型 and the meta "
    // · 0ms", and the string is dropped.
    const Json replies = Json::array({Json{{"name", "A"}, {"ok", true}, {"reply", "<b>好</b>"}, {"engine", "remote"}, {"ms", 12}},
                                      Json{{"ok", false}, {"error", "超时"}}, Json("skipped")});
    // An ok of "yes" counts as a refusal, since it is not the boolean true, and with no error text
    // the stock message shows.
    const struct {
        const char* name;
        Json reply;  // null: the request throws
        QVariantMap expected;
    } cases[] = {
        {"refusedWithReplies",
         Json{{"ok", false}, {"error", "所有成员都失败了"}, {"replies", replies}},
         {{"shown", true}, {"ok", false}, {"error", "所有成员都失败了"}}},
        {"refusedSilently", Json{{"ok", "yes"}}, {{"shown", true}, {"ok", false}, {"error", "执行失败"}}},
        {"notAMap", Json::array(), {{"shown", true}, {"ok", false}, {"error", "返回格式异常"}}},
        {"thrown", Json(), {{"shown", true}, {"ok", false}, {"error", "model_group 请求超时（timeout 45 s）"}}},
        {"answered",
         Json{{"ok", true}, {"synthesis", "综合"}, {"synthesis_engine", "remote"}, {"replies", replies}},
         {{"shown", true},
          {"ok", true},
          {"synthesis", "综合"},
          {"engine", "remote"},
          {"replies",
           QVariantList{QVariantMap{{"name", "A"}, {"ok", true}, {"text", "<b>好</b>"}, {"meta", "remote · 12ms"}},
                        QVariantMap{{"name", "模型"}, {"ok", false}, {"text", "失败：超时"}, {"meta", " · 0ms"}}}}}},
    };
    for (const auto& c : cases) {
        requests.answer = [&](const QString&, const Json&) {
            if (c.reply.is_null())
                throw TimeoutError("model_group 请求超时（timeout 45 s）");
            return c.reply;
        };
        run(page->sendNow());
        // The whole map is compared, so a key left over from the case before, or replies shown
        // with a refusal, would fail.
        EXPECT_EQ(page->result(), c.expected) << c.name;
        // Busy must fall after a thrown request too, and the question stays in place so that it
        // can be sent again.
        EXPECT_FALSE(page->busy()) << c.name;
        EXPECT_EQ(page->question(), "问题");
    }
}

TEST_F(GroupChatTest, OneRoundThroughTheRealBackend) {
    // The client is declared before the controller that sends through it, and so outlives it.
    const std::unique_ptr<BackendClient> client = connectedClient();
    GroupChatController real(*registry, requestThrough(*client));
    real.setQuestion("你好吗");
    real.tick(registry->entries().first().id, true);
    run(real.sendNow(), std::chrono::seconds(60));
    const QVariantMap result = real.result();
    // Stops here with the backend's own error text, since the replies read below have meaning only
    // after a success.
    ASSERT_EQ(result["ok"], true) << result["error"].toString().toStdString();
    const QVariantList replies = result["replies"].toList();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.first().toMap()["text"], "对端的回答");
    EXPECT_EQ(replies.first().toMap()["name"], "Peer");
    EXPECT_FALSE(server.requests().isEmpty());
    // Looks for the question within the user text, so wording put around it by the backend does
    // not break the test.
    EXPECT_TRUE(server.userTexts().first().contains("你好吗"));
}
