/*
 * Sends model_group requests through the backend's dispatch and checks the reply, the requests
 * that reached each loopback server, the emitted events and the stored turns. Remote members and
 * the moderator are played by HTTP servers with prepared answers, local ones by a fake inference
 * port, and built-in ones by a coroutine that takes the place of the agent loop. Answers must be
 * queued and members' servers listed before the group is dispatched, because the whole exchange
 * runs inside that one call. The expected strings fix the wording, the key order and the numbering
 * that callers and the moderator get to see.
 */
#include "harness/chat/model_group.h"

#include <qcoro/qcorotimer.h>
#include <QFile>

#include "harness/chat/chat_fixture.h"
#include "harness/chat/local_inference_port.h"
#include "harness/core/async.h"

using namespace pavlune;
using pavlune::test::ChatFixture;
using pavlune::test::completionBody;
using pavlune::test::HttpAnswer;
using pavlune::test::LoopbackHttpServer;
using pavlune::test::run;

namespace {

using namespace std::chrono_literals;

// Answers at once with the user text behind a fixed prefix, so a reply that starts with it must
// have come through the local port and not from a server or the built-in loop.
class FakeLocal : public LocalInferencePort {
public:
    QCoro::Task<LocalInferenceResult> generate(QString, QString userText, QString, QStringList) override {
        co_return LocalInferenceResult{true, "本地：" + userText, "", "/models/tiny.gguf"};
    }
};

// Peers of one group: every member and the moderator has a server of its own. The built-in agent
// loop is replaced by one that records what it was asked.
class ModelGroupTest : public ChatFixture {
protected:
    void SetUp() override {
        // The base goes first because the lines below already use the backend.
        ChatFixture::SetUp();
        RemoteChat::Limits limits;
        // Short limits let a server that stays silent fail within a fraction of a second instead
        // of holding up the whole group.
        limits.head = limits.silence = limits.fallback = 300ms;
        backend->modelGroup().setRemoteLimits(limits);
        backend->chatTurn().setAgentLoop([this](QString prompt, QString session, TurnOrigin) {
            return builtin(std::move(prompt), std::move(session));
        });
    }

    // Stands in for the agent loop. Both strings are taken by value because the coroutine can
    // suspend below, and references to the caller's strings might not last until it resumes. The
    // call is recorded before any waiting, so asked holds it even while the answer is pending.
    QCoro::Task<QString> builtin(QString prompt, QString session) {
        asked.push_back({session, prompt});
        // The first built-in member waits until every remote member has been called: the members
        // run side by side, so a group that asked them one after another would never get here.
        while (waitForRemote && !std::all_of(peers.begin(), peers.end(), [](const LoopbackHttpServer* peer) {
                   return !peer->requests().isEmpty();
               }))
            co_await QCoro::sleepFor(5ms);
        // The session alone tells a moderator's turn from a member's, so a test can see which of
        // the two the group asked for.
        co_return session == QLatin1String("model-group-synthesis") ? QStringLiteral("裁决")
                                                                    : "内置：" + prompt;
    }

    // Describes a member that has its own server. The base address ends in a slash here, and the
    // path checked later, /v1/chat/completions, shows that it is not doubled.
    static Json remote(const QString& name, const LoopbackHttpServer& peer, const QString& key) {
        return {{"name", u8(name)}, {"api_base", u8(peer.url("/v1/"))}, {"api_key", u8(key)}, {"model", "m"}};
    }

    // Parses the body of the i-th request a server received. That request must exist, so call it
    // only after the group has answered.
    static Json body(const LoopbackHttpServer& peer, int i = 0) {
        return Json::parse(peer.requests().at(i).body.toStdString());
    }

    Json group(const Json& payload) { return dispatch("model_group", payload); }

    std::vector<std::pair<QString, QString>> asked;  // (session, prompt) of the built-in loop
    // Borrowed pointers to the servers below, read only while waitForRemote is set. Fill the list
    // before dispatching: with an empty list all_of is true at once and the built-in member would
    // wait for nobody.
    std::vector<const LoopbackHttpServer*> peers;
    bool waitForRemote = false;
    // The names describe the role in the first large test. Others give the same servers different
    // answers, and keyless even gets a key in the last one.
    LoopbackHttpServer good, failing, slow, keyless, moderator;
};

TEST_F(ModelGroupTest, BadRequestsAreRefusedBeforeAnyModelIsAsked) {
    const Json member = remote("A", good, "sk-a");
    // Only five of the seven entries are objects, so the refusal below shows that the limit of six
    // counts raw entries, before unusable ones are dropped.
    const Json seven = {member, "x", member, 1, member, member, member};
    const struct {
        Json payload;
        const char* error;
    } cases[] = {
        {Json::object(), "群聊问题为空"},
        {{{"text", "  "}, {"prompt", "q"}, {"models", {member}}}, "群聊问题为空"},
        {{{"prompt", "q"}}, "至少选择一个模型；每个成员需包含 name 与参数"},
        {{{"text", "q"}, {"models", member}}, "至少选择一个模型；每个成员需包含 name 与参数"},
        {{{"text", "q"}, {"models", Json::array()}}, "至少选择一个模型；每个成员需包含 name 与参数"},
        {{{"text", "q"}, {"models", seven}}, "单次最多 6 个模型，避免并发过载"},
    };
    for (const auto& c : cases) {
        // A text of blanks is refused although prompt holds a question, so a blank text does not
        // fall back to prompt. A models value that is a single object instead of a list is treated
        // like a missing one.
        EXPECT_EQ(group(c.payload), (Json{{"ok", false}, {"error", c.error}})) << c.payload.dump();
    }
    // A refusal leaves no trace: no request, no stored turn and no event.
    EXPECT_TRUE(good.requests().isEmpty());
    EXPECT_TRUE(store->readRecordsNow("turns").empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(ModelGroupTest, MembersAnswerSideBySideAndTheModeratorComparesTheGoodAnswers) {
    good.respond(streamed({"答", "A"}));
    failing.respond(500, R"({"error":"boom"})");
    slow.respond(HttpAnswer::silence());
    keyless.respond(200, "{}", "application/json");  // a stream without content: the plain answer follows
    keyless.respond(200, completionBody("答D"));
    moderator.respond(streamed({"综合结论"}));
    // The four servers that must all have been called before the first built-in member may answer.
    // The moderator is left out, since it is asked only after the members are done and waiting for
    // it would never end.
    peers = {&good, &failing, &slow, &keyless};
    waitForRemote = true;

    Json free = remote("D", keyless, "");
    // The flag allows a remote call without a key. Without it D would be answered by the built-in
    // loop, as E is.
    free["free"] = true;
    // E has neither key nor flag and must be answered by the built-in loop. It carries the
    // moderator's address so that a wrong remote call would show up there as a second request.
    // Without a name it is listed under the default 模型.
    Json noKey = remote("E", moderator, "");
    noKey.erase("name");
    const Json payload = {
        {"text", nullptr},
        {"prompt", " 1+1=? "},
        {"models",
         {{{"name", "内置"}},
          remote("A", good, "sk-a"),
          remote("B", failing, "sk-b"),
          remote("C", slow, "sk-c"),
          free,
          noKey}},
        {"aggregator", {{"api_base", u8(moderator.url("/v1"))}, {"api_key", "sk-mod"}, {"model", "judge"}}}};
    const Json reply = group(payload);

    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json replies = reply["replies"];
    ASSERT_EQ(replies.size(), 6u);
    const struct {
        const char* name;
        bool ok;
        const char* reply;
        const char* engine;
    } expected[] = {{"内置", true, "内置：1+1=?", "builtin-agent-loop"},
                    {"A", true, "答A", "remote-http"},
                    {"B", false, "", "remote-http"},
                    {"C", false, "", "remote-http"},
                    {"D", true, "答D", "remote-http"},
                    {"模型", true, "内置：1+1=?", "builtin-agent-loop"}};
    // Replies keep the order of the request, whichever member finished first, so they are compared
    // by index.
    for (size_t i = 0; i < replies.size(); ++i) {
        const Json& r = replies[i];
        EXPECT_EQ(r["name"], expected[i].name);
        EXPECT_EQ(r["ok"], expected[i].ok) << r.dump();
        EXPECT_EQ(r["reply"], expected[i].reply);
        EXPECT_EQ(r["engine"], expected[i].engine);
        EXPECT_TRUE(r["ms"].is_number_integer());
        // The six fields are name, ok, reply, engine, ms and error. Failed members carry them all
        // as well, with an empty reply.
        EXPECT_EQ(r.size(), 6u);
    }
    EXPECT_EQ(replies[0]["error"], "");
    EXPECT_EQ(replies[2]["error"], R"(HTTP 500：{"error":"boom"})");
    EXPECT_TRUE(qs(replies[3]["error"]).contains("超时")) << replies[3].dump();
    // The four are 内置, A, D and the unnamed member; B failed with its status and C ran into the
    // time limit.
    EXPECT_EQ(reply["succeeded"], 4);
    EXPECT_EQ(reply["synthesis"], "综合结论");
    EXPECT_EQ(reply["synthesis_engine"], "remote-http");
    // The order of the keys is part of what is checked, so they are collected as they are
    // iterated.
    std::vector<std::string> order;
    for (const auto& item : reply.items())
        order.push_back(item.key());
    EXPECT_EQ(order,
              (std::vector<std::string>{"ok", "replies", "succeeded", "synthesis", "synthesis_engine"}));

    // Each remote member: its own question, the member system text, its own key or none.
    const Json memberBody = {{"model", "m"},
                             {"messages",
                              {{{"role", "system"}, {"content", u8(ModelGroup::kMemberSystem)}},
                               {{"role", "user"}, {"content", "1+1=?"}}}},
                             {"temperature", 0.7},
                             {"max_tokens", 1024},
                             {"top_p", 0.9},
                             {"stream", true}};
    // Comparing the dumped text makes the order of the fields count as well as their values.
    EXPECT_EQ(body(good).dump(), memberBody.dump());
    EXPECT_EQ(good.requests()[0].path, "/v1/chat/completions");
    EXPECT_EQ(good.requests()[0].header("authorization"), "Bearer sk-a");
    EXPECT_EQ(keyless.requests()[0].header("authorization"), "");
    ASSERT_EQ(moderator.requests().size(), 1u) << "a member without key or free flag is not called remotely";

    // The moderator sees the four good answers, numbered in member order.
    const QString prompt =
        ModelGroup::moderatorPrompt("1+1=?", {{{"name", "内置"}, {"reply", "内置：1+1=?"}},
                                              {{"name", "A"}, {"reply", "答A"}},
                                              {{"name", "D"}, {"reply", "答D"}},
                                              {{"name", "模型"}, {"reply", "内置：1+1=?"}}});
    // The helper's text is compared with a literal first. The check of the moderator's request
    // below builds on the helper's result and would otherwise only compare it with itself.
    EXPECT_EQ(prompt,
              "用户问题：1+1=?\n以下是 4 个模型的独立回答：\n【1. 内置】\n内置：1+1=?\n【2. A】\n答A\n【3. "
              "D】\n答D\n"
              "【4. 模型】\n内置：1+1=?\n"
              "请作为主持人：先列出一致结论，再指出分歧与各自依据，最后给出你的裁决与仍不确定的部分；不要编造"
              "任何模型没说"
              "过的内容。\n");
    const Json moderatorBody = {{"model", "judge"},
                                {"messages",
                                 {{{"role", "system"}, {"content", "你是冷静、严谨的多模型讨论主持人。"}},
                                  {{"role", "user"}, {"content", u8(prompt)}}}},
                                {"temperature", 0.3},
                                {"max_tokens", 1200},
                                {"top_p", 0.9},
                                {"stream", true}};
    EXPECT_EQ(body(moderator).dump(), moderatorBody.dump());
    EXPECT_EQ(moderator.requests()[0].header("authorization"), "Bearer sk-mod");

    // Built-in members answer as ordinary turns of their own session; the result event comes once.
    for (const auto& [session, question] : asked) {
        EXPECT_EQ(session, "model-group");
        EXPECT_EQ(question, "1+1=?");
    }
    // Two calls, for 内置 and for the unnamed member. The synthesis came from the moderator's
    // server, so it adds none.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(eventsOf("model_group_result").dump(),
              R"([{"topic":"model_group_result","models":6,"succeeded":4}])");
    // The event is the last one sent, so a listener that sees it has already been given everything
    // else the group emitted.
    EXPECT_EQ(events.back()["topic"], "model_group_result");
}

TEST_F(ModelGroupTest, BlankAnswersDoNotCountAndLongAnswersAreCutForTheModeratorOnly) {
    // One character more than the 3000 that the moderator is shown, so the smallest possible cut
    // is tested.
    const QString longAnswer = QString(3001, QChar(u'长'));
    good.respond(streamed({longAnswer}));
    // Blanks are a successful HTTP answer. The member therefore keeps ok true and its text, but is
    // neither counted nor shown to the moderator: three replies, two succeeded.
    failing.respond(streamed({"   "}));
    backend->chatTurn().setLocalInference(std::make_shared<FakeLocal>());
    const Json local = {{"name", "L"}, {"model_kind", "local"}, {"local_model_path", "/models/tiny.gguf"}};
    const Json payload = {{"text", "问"},
                          {"models", {remote("A", good, "sk-a"), remote("B", failing, "sk-b"), local}},
                          {"aggregator", {{"api_base", ""}, {"model", "judge"}}}};
    const Json reply = group(payload);

    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["succeeded"], 2);
    ASSERT_EQ(reply["replies"].size(), 3u);
    EXPECT_EQ(reply["replies"][0]["reply"], u8(longAnswer));
    EXPECT_EQ(reply["replies"][1]["ok"], true);
    EXPECT_EQ(reply["replies"][1]["reply"], "   ");
    EXPECT_EQ(reply["replies"][2]["reply"], "本地：问");
    // The engine names the file at the end of the model path, so /models/tiny.gguf becomes
    // tiny.gguf.
    EXPECT_EQ(reply["replies"][2]["engine"], "llama.cpp[tiny.gguf]");

    // Without a usable moderator the synthesis is a chat turn of its own session.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "model-group-synthesis");
    // The long answer appears as its first 3000 characters and an ellipsis. L is numbered 2
    // although it was the third member, because the blank answer is left out before numbering.
    const QString expectedPrompt =
        "用户问题：问\n以下是 2 个模型的独立回答：\n【1. A】\n" + longAnswer.left(3000) +
        "…\n【2. L】\n本地：问\n"
        "请作为主持人：先列出一致结论，再指出分歧与各自依据，最后给出你的裁决与仍不确定的部"
        "分；不要编造任何模型没说过的内容。\n";
    // The chat turn trims its prompt.
    EXPECT_TRUE(asked[0].second == expectedPrompt.trimmed());
    EXPECT_EQ(reply["synthesis"], "裁决");
    EXPECT_EQ(reply["synthesis_engine"], "builtin-agent-loop");

    QStringList sessions;
    for (const Json& turn : store->readRecordsNow("turns"))
        sessions << qs(turn["session_id"]);
    EXPECT_EQ(sessions.count("model-group"), 2);  // the local member's question and answer
    // The moderator's prompt and its verdict. They stay out of the members' session, so the counts
    // of the two do not mix.
    EXPECT_EQ(sessions.count("model-group-synthesis"), 2);
}

TEST_F(ModelGroupTest, AFailingModeratorLeavesTheAnswerSuccessful) {
    // This one queued answer serves the groups of both cases.
    good.respond(streamed({"答A"}));
    moderator.respond(500, "down");
    const struct {
        Json aggregator;
        QString synthesis;
        const char* engine;
    } cases[] = {
        {{{"api_base", u8(moderator.url())}, {"model", "judge"}},
         "主持模型失败：HTTP 500：down",
         "remote-http"},
        {{{"api_base", "http://[::1"}, {"model", "judge"}}, "汇总失败：", ""},
    };
    for (const auto& c : cases) {
        const Json reply =
            group({{"text", "问"}, {"models", {remote("A", good, "sk-a")}}, {"aggregator", c.aggregator}});
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        // Only the start is compared, because what follows 汇总失败： is the wording of the error
        // itself.
        EXPECT_TRUE(qs(reply["synthesis"]).startsWith(c.synthesis)) << reply.dump();
        EXPECT_EQ(reply["synthesis_engine"], c.engine);
    }
    // The aggregator had no api_key, so its request must not carry the header at all, nor borrow
    // the member's key.
    EXPECT_TRUE(moderator.requests()[0].header("authorization").isEmpty());
    // One event for each group: a failed synthesis does not hold it back.
    EXPECT_EQ(eventsOf("model_group_result").size(), 2u);
}

TEST_F(ModelGroupTest, WithoutAnyGoodAnswerTheGroupFailsWithEveryReply) {
    failing.respond(500, "");
    // The list is not empty, so it passes the first check, but neither string is a member object.
    // Nobody is asked and replies stays empty.
    const Json none = group({{"text", "问"}, {"models", {"a", "b"}}});
    EXPECT_EQ(none.dump(), R"({"ok":false,"error":"所有模型均未能返回内容（详见 replies）","replies":[]})");

    // The number 7 is skipped without a reply of its own, so two entries give one reply.
    const Json all = group({{"text", "问"}, {"models", {remote("B", failing, "sk-b"), 7}}});
    EXPECT_EQ(all["ok"], false);
    EXPECT_EQ(all["error"], "所有模型均未能返回内容（详见 replies）");
    ASSERT_EQ(all["replies"].size(), 1u);
    EXPECT_EQ(all["replies"][0]["error"], "HTTP 500：");
    EXPECT_TRUE(eventsOf("model_group_result").empty());
    // With nothing to compare, the moderator's turn is not started either.
    EXPECT_TRUE(asked.empty());
}

TEST_F(ModelGroupTest, NoKeyReachesAnotherPeerTheReplyTheEventsOrTheStore) {
    // A hands its caller on to B's address; B echoes any key it is shown; C refuses and quotes its
    // own key back.
    good.respond(HttpAnswer(307, {{"location", keyless.url("/v1/chat/completions").toUtf8()}}));
    // B returns the key it was sent and also C's, which it was never sent. Masking in B's answer
    // therefore has to cover the keys of the whole group and not just its own.
    keyless.setHandler([](const LoopbackHttpServer::Request& request) {
        return ChatFixture::streamed(
            {"我看到了 " + QString::fromUtf8(request.header("authorization")) + " 与 sk-c-777"});
    });
    failing.respond(401, R"({"error":"bad key sk-c-777"})");
    const Json payload = {
        {"text", "问"},
        {"models",
         {remote("A", good, "sk-a-555"),
          remote("B", keyless, "sk-b-666"),
          remote("C", failing, "sk-c-777"),
          {{"name", "内置"}}}},
        {"aggregator", {{"api_base", u8(moderator.url())}, {"api_key", "sk-m-888"}, {"model", "j"}}}};
    // The moderator repeats its whole request, so a key left in the members' answers would come
    // back in the synthesis and be found below.
    moderator.setHandler([](const LoopbackHttpServer::Request& request) {
        return ChatFixture::streamed({"回显：" + QString::fromUtf8(request.body)});
    });
    const Json reply = group(payload);
    ASSERT_EQ(reply["ok"], true) << reply.dump();

    for (const LoopbackHttpServer* peer : {&good, &keyless, &failing, &moderator}) {
        for (const auto& request : peer->requests()) {
            // Both places where a key could travel are searched together, the header and the body.
            const QByteArray seen = request.header("authorization") + request.body;
            const QByteArray own = peer == &good      ? "sk-a-555"
                                   : peer == &keyless ? "sk-b-666"
                                   : peer == &failing ? "sk-c-777"
                                                      : "sk-m-888";
            for (const char* key : {"sk-a-555", "sk-b-666", "sk-c-777", "sk-m-888"}) {
                // Compares the characters, not the pointers, since own is a QByteArray. A peer may
                // see its own key and no other.
                if (key != own) {
                    EXPECT_FALSE(seen.contains(key)) << key << " reached " << peer->url().toStdString();
                }
            }
        }
    }
    QByteArray stored;
    for (const char* file : {"turns.json", "work_traces.json"}) {
        QFile f(store->file(file));
        // A file that cannot be opened adds nothing to the text searched.
        if (f.open(QIODevice::ReadOnly))
            stored += f.readAll();
    }
    for (const QByteArray& text :
         {QByteArray::fromStdString(reply.dump()), QByteArray::fromStdString(events.dump()), stored}) {
        for (const char* key : {"sk-a-555", "sk-b-666", "sk-c-777", "sk-m-888"})
            EXPECT_FALSE(text.contains(key)) << key << " in " << text.toStdString();
    }
    // The redirect to another host is not followed.
    EXPECT_TRUE(qs(reply["replies"][0]["error"]).startsWith("HTTP 307")) << reply["replies"][0].dump();
    // The word Bearer survives, so only the key itself is replaced and the rest of the answer
    // stays readable.
    EXPECT_EQ(reply["replies"][1]["reply"], "我看到了 Bearer *** 与 ***");
    EXPECT_EQ(reply["replies"][2]["error"], R"(HTTP 401：{"error":"bad key ***"})");
}

}  // namespace
