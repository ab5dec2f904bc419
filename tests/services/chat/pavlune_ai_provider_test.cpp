/*
 * Checks a chat provider from both ends: the payload it builds for the engine, and the events it
 * gives back to the listener. Tests that run a turn usually replace the backend's agent_command
 * handler, stream a request, and compare the events collected until the stream closes. A turn that
 * succeeds ends in TextDone and ChatDone, a failed one in ChatError and ChatDone, so many checks
 * look at the last two events. The wording and detection of failures are static functions and are
 * checked from tables, without a turn.
 */
#include "services/chat/pavlune_ai_provider.h"

#include <qcoro/qcorotimer.h>

#include "bridge/backend_client.h"
#include "harness/backend/embedded_backend.h"
#include "harness/core/secret_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// Gives each test a connected client, an agents store and a provider joined to both. The provider
// is built on a reference to the client and gets a bare pointer to the agents store, so it is
// declared last: members are destroyed in reverse order, and it goes before the two it refers to.
class ProviderTest : public test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = connectedClient();
        agents = std::make_unique<AgentsStore>(test::freshFolder("agents") + "/agents.json");
        provider = std::make_unique<PavluneAiProvider>(*client);
        provider->setAgentsStore(agents.get());
    }

    static ChatRequest request(const QString& text, const QString& conversation = {}) {
        ChatRequest r;
        r.messages = {
            Message{.id = "1", .role = MessageRole::user, .content = text, .timestamp = LocalTime(0)}};
        // Without a conversation the key is left out, not sent empty. The session test relies on
        // this to reach its "default" session.
        if (!conversation.isEmpty())
            r.metadata["conversationId"] = u8(conversation);
        return r;
    }

    // Runs one turn to its end and answers its events.
    std::vector<ChatEvent> turn(ChatRequest r) {
        std::vector<ChatEvent> events;
        std::unique_ptr<ChatStream> stream = provider->streamChat(std::move(r));
        // Connected before listen(), so that no event can come before there is a receiver. The
        // lambda holds events by reference, which works because the stream is declared later and
        // therefore destroyed earlier.
        QObject::connect(stream.get(), &ChatStream::chatEvent,
                         [&](const ChatEvent& e) { events.push_back(e); });
        stream->listen();
        // A failed expectation does not leave the function, so after a timeout the caller still
        // gets the events heard so far.
        EXPECT_TRUE(test::spinUntil([&] { return stream->isClosed(); }, 60s));
        return events;
    }

    // The engine's whole answer to a turn, given at once without any token events.
    static QCoro::Task<Json> replyAtOnce(QString reply) { co_return BackendCore::_ok({{"reply", u8(reply)}}); }

    // Keeps one entry for each delta instead of joining them, so tests can check where the text
    // was split.
    static QStringList textDeltas(const std::vector<ChatEvent>& events) {
        QStringList out;
        for (const ChatEvent& e : events) {
            if (const auto* delta = std::get_if<TextDelta>(&e))
                out << delta->text;
        }
        return out;
    }

    std::unique_ptr<BackendClient> client;
    std::unique_ptr<AgentsStore> agents;
    std::unique_ptr<PavluneAiProvider> provider;
};

}  // namespace

TEST_F(ProviderTest, BuildsThePayloadInItsOrder) {
    agents->createAgent("a", "", "agent prompt");
    ChatRequest r = request("hello", "c1");
    // The user message ends up between two assistant messages. Taking the first or the last
    // message as the text would give "before" or "after" instead of "hello".
    r.messages.prepend(
        Message{.id = "0", .role = MessageRole::assistant, .content = "before", .timestamp = LocalTime(0)});
    r.messages << Message{
        .id = "2", .role = MessageRole::assistant, .content = "after", .timestamp = LocalTime(0)};
    r.thinking = true;
    // Building a payload has a side effect: the conversation's seq goes up, from 0 here to 1 in
    // the second call below. The result is therefore kept and not built again for each check.
    const Json first = provider->buildPayload(r);
    QStringList keys;
    // The joined names also fix the order in which the keys were inserted. A Json type that sorted
    // its keys would put max_tokens right after action and fail here.
    for (auto it = first.begin(); it != first.end(); ++it)
        keys << qs(it.key());
    EXPECT_EQ(keys.join(","),
              "action,text,model,stream,thinking,search,messages,tools,temperature,max_tokens,top_p,system,"
              "metadata");
    EXPECT_EQ(first["text"], "hello") << "the newest user message";
    EXPECT_EQ(first["model"], "");
    EXPECT_FALSE(first.contains("api_base"));
    ASSERT_FALSE(agents->enabledSystemPromptBlock().isEmpty());
    EXPECT_EQ(first["system"], u8(agents->enabledSystemPromptBlock()))
        << "no settings store: the block alone";
    // Comparing the dumped text checks the key order and also that no further key is present.
    EXPECT_EQ(first["metadata"].dump(), R"({"conversationId":"c1","seq":0})");
    EXPECT_EQ(first["messages"][0].dump(),
              R"({"id":"0","role":"assistant","content":"before","timestamp":")" + u8(LocalTime(0).toIso()) +
                  "\"}");
    EXPECT_EQ(provider->buildPayload(r)["metadata"]["seq"], 1);

    // With no user message the text falls back to the assistant's, and with no message at all it
    // is empty.
    ChatRequest noUser;
    noUser.messages = {
        Message{.id = "9", .role = MessageRole::assistant, .content = "last one", .timestamp = LocalTime(0)}};
    EXPECT_EQ(provider->buildPayload(noUser)["text"], "last one");
    EXPECT_EQ(provider->buildPayload(ChatRequest{})["text"], "");
}

TEST_F(ProviderTest, FriendlyTextsOfFailures) {
    // One character over the limit: 81 in, 80 and an ellipsis out.
    const QString longText = QString(81, 'z');
    // Different failures share one friendly text: a 401 and a rejected key, a timeout and a
    // refused connection. A failure that matches none of the known kinds is quoted after a general
    // prefix.
    const std::vector<std::pair<QString, QString>> table{
        {"HTTP 401 Unauthorized", "API Key 无效或已过期，请到「训练设置」核对后重新保存"},
        {"Incorrect API key provided", "API Key 无效或已过期，请到「训练设置」核对后重新保存"},
        {"model does not exist", "该模型在此 Base URL 下不存在，请核对模型名（如 deepseek-chat）"},
        {"agent_command 请求超时（timeout 600 s）", "无法连接该 API 地址，请检查网络或 Base URL 是否正确"},
        {"ECONNREFUSED", "无法连接该 API 地址，请检查网络或 Base URL 是否正确"},
        {"boom", "云端调用失败：boom"},
        {longText, "云端调用失败：" + QString(80, 'z') + "…"},
    };
    for (const auto& [failure, expected] : table)
        EXPECT_EQ(PavluneAiProvider::friendlyError(failure), expected) << failure.toStdString();
}

TEST_F(ProviderTest, AReplyWithoutTokensIsReplayedInPiecesOf24CodePoints) {
    // Each emoji takes two UTF-16 units, so the string has 60 units but 50 code points. Cutting by
    // units would also give three pieces, but the first would hold 10 emoji and 4 letters, 14 code
    // points, so the sizes below are counted in UCS-4.
    const QString reply = QString::fromUtf8("😀").repeated(10) + QString(40, 'x');  // 50 code points
    // The handler is a plain lambda that passes the text on to a coroutine taking it by value. The
    // text then lives in the coroutine's own frame and does not depend on the lambda's capture.
    backend->_handle("agent_command", [reply](Json) { return replyAtOnce(reply); });
    const auto events = turn(request("hi"));
    const QStringList pieces = textDeltas(events);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0].toUcs4().size(), 24);
    EXPECT_EQ(pieces[1].toUcs4().size(), 24);
    EXPECT_EQ(pieces[2].toUcs4().size(), 2);
    EXPECT_EQ(pieces.join(""), reply);
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<TextDone>(events[events.size() - 2]));
    EXPECT_TRUE(std::holds_alternative<ChatDone>(events.back()));
}

// Tokens emitted just before the reply are heard before it, so the answer is not repeated; tokens
// of other sessions never enter it; thinking tokens alone leave the reply to be replayed.
TEST_F(ProviderTest, TakesOnlyItsOwnSessionsEventsAndHearsThemBeforeTheReply) {
    backend->_handle("agent_command", [this](Json payload) -> QCoro::Task<Json> {
        // The fallback matters in the second round below, whose request has no conversationId:
        // events marked "default" must then count as the turn's own.
        const std::string session = payload["metadata"].value("conversationId", "default");
        const bool thinkingOnly = payload["text"] == "think";
        backend->_emit("stream_token", {{"token", "other "}, {"session_id", "proactive"}});
        backend->_emit("chat_status", {{"phase", "searching"}, {"session_id", "im_gateway"}});
        backend->_emit("stream_token", {{"token", "plan"}, {"thinking", true}, {"session_id", session}});
        // The results hold a number and an object without a url. The number is dropped and the
        // missing url becomes empty, which leaves the one hit checked below.
        backend->_emit(
            "chat_status",
            {{"phase", "search_done"}, {"results", {1, {{"title", "T"}}}}, {"session_id", session}});
        // An empty phase gives no SearchStatus event, hence the single status expected below.
        backend->_emit("chat_status", {{"phase", ""}, {"session_id", session}});
        if (!thinkingOnly) {
            backend->_emit("stream_token", {{"token", "ans"}, {"session_id", session}});
            backend->_emit("stream_token", {{"token", "wer"}, {"session_id", session}});
        }
        co_return BackendCore::_ok({{"reply", "answer"}});
    });
    for (const QString conversation : {"c1", ""}) {
        const auto events = turn(request("hi", conversation));
        // The separator shows the piece borders. A reply repeated after its tokens would read
        // "ans|wer|answer", and a token of the other session would add "other ".
        EXPECT_EQ(textDeltas(events).join("|"), "ans|wer") << conversation.toStdString();
        std::vector<SearchStatus> statuses;
        for (const ChatEvent& e : events) {
            if (const auto* s = std::get_if<SearchStatus>(&e))
                statuses.push_back(*s);
        }
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].phase, "search_done");
        ASSERT_EQ(statuses[0].results.size(), 1);
        EXPECT_EQ(statuses[0].results[0], (SearchHit{"T", ""}));
    }
    const auto thinking = turn(request("think", "c2"));
    EXPECT_TRUE(std::holds_alternative<ThinkingDelta>(thinking[0]));
    EXPECT_EQ(textDeltas(thinking).join(""), "answer");
}

TEST_F(ProviderTest, FailuresEndInOneChatErrorThenChatDone) {
    // A refusal without any message: the provider has to supply the detail itself.
    backend->_handle("agent_command", [](Json) -> QCoro::Task<Json> { co_return Json{{"ok", false}}; });
    auto events = turn(request("hi"));
    ASSERT_EQ(events.size(), 2u);
    // error() puts "Bad state: " before the text, while the message field, read further down,
    // holds the bare text.
    EXPECT_EQ(std::get<ChatError>(events[0]).error(), "Bad state: 云端调用失败：后端返回失败");
    EXPECT_TRUE(std::holds_alternative<ChatDone>(events[1]));

    // A missing connection does not throw out of streamChat() or listen(); it arrives as events
    // like a refusal from the backend.
    run(client->disconnect());
    events = turn(request("hi"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ChatError>(events[0]).message,
              QStringLiteral("云端调用失败：") + QString::fromUtf8(BackendNotConnected::kText));
}

TEST_F(ProviderTest, AFailedEngineIsAFailureThoughItsReplyIsOk) {
    // The engine name decides, not "ok": two names mean failure, and the reply's text before the
    // blank line becomes the message, or a general one if the reply is empty. Other engines, no
    // engine and a reply that is not an object give no failure.
    const std::vector<std::pair<Json, std::optional<QString>>> table{
        {{{"ok", true}, {"reply", "外部推理调用失败：HTTP 500\n\n（说明）"}, {"engine", "remote-failed"}},
         QStringLiteral("外部推理调用失败：HTTP 500")},
        {{{"ok", true}, {"reply", "端侧模型推理失败：无权重\n\n（说明）"}, {"engine", "local-inference-failed"}},
         QStringLiteral("端侧模型推理失败：无权重")},
        {{{"ok", true}, {"reply", ""}, {"engine", "remote-failed"}}, QStringLiteral("后端返回失败")},
        {{{"ok", true}, {"reply", "答"}, {"engine", "builtin-agent-loop"}}, std::nullopt},
        {{{"ok", true}, {"reply", "答"}, {"engine", "openai-compatible:m"}}, std::nullopt},
        {{{"ok", true}, {"reply", "答"}}, std::nullopt},
        {Json("text"), std::nullopt},
    };
    for (const auto& [reply, expected] : table)
        EXPECT_EQ(PavluneAiProvider::engineFailure(reply), expected) << reply.dump();
}

// The backend answers a model service that cannot be reached with "ok" true and its failure text,
// streamed like an answer: the turn shows that text and still ends as a failure.
TEST_F(ProviderTest, AnUnreachableModelServiceEndsTheTurnInAnError) {
    ModelRegistry registry(*store, std::make_shared<MemorySecretStore>());
    // Nothing is expected to listen on this port, so the call to the model service fails on this
    // machine, without the network.
    const quint16 closed = test::freePort();
    ASSERT_NE(closed, 0);
    // addCloud() answers an error text, or nothing when the model was added.
    const std::optional<QString> added =
        run(registry.addCloud(QStringLiteral("http://127.0.0.1:%1/v1").arg(closed), "key", "model", "m"));
    ASSERT_FALSE(added) << added->toStdString();
    provider->setModelRegistry(&registry);

    // No handler is replaced in this test, so the turn goes through the backend's own
    // agent_command.
    const auto events = turn(request("hi"));
    EXPECT_TRUE(textDeltas(events).join("").startsWith(QStringLiteral("外部推理调用失败：")));
    ASSERT_GE(events.size(), 2u);
    const auto* error = std::get_if<ChatError>(&events[events.size() - 2]);
    ASSERT_TRUE(error) << "the turn ended as an answer";
    EXPECT_TRUE(error->message.startsWith(QStringLiteral("外部推理调用失败：")));
    // The streamed text goes on with an explanation in further lines; the error keeps just its
    // first part.
    EXPECT_FALSE(error->message.contains('\n'));
    EXPECT_TRUE(std::holds_alternative<ChatDone>(events.back()));
    for (const ChatEvent& e : events)
        EXPECT_FALSE(std::holds_alternative<TextDone>(e));
}

TEST_F(ProviderTest, ACancelledListenerHearsNothingMore) {
    backend->_handle("agent_command", [](Json) -> QCoro::Task<Json> {
        // The pause lets the test drop the stream while the call is still open. The 200 characters
        // would otherwise be replayed as 9 pieces: eight of 24 and one of 8.
        co_await QCoro::sleepFor(30ms);
        co_return BackendCore::_ok({{"reply", std::string(200, 'x')}});
    });
    std::vector<ChatEvent> events;
    auto stream = provider->streamChat(request("hi"));
    QObject::connect(stream.get(), &ChatStream::chatEvent, [&](ChatEvent e) { events.push_back(e); });
    stream->listen();
    // Destroying the stream is the cancellation; there is no separate call for it.
    stream.reset();
    // A window past the handler's answer: the cancelled listener must hear nothing.
    test::spin(150ms);
    EXPECT_TRUE(events.empty());
}
