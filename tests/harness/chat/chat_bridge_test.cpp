// The chat turn end to end: the screens' bridge client, the backend and a real llama-server.
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "bridge/backend_client.h"
#include "harness/chat/chat_fixture.h"
#include "support/llama_server.h"

using namespace pavlune;
using pavlune::test::LlamaServer;
using pavlune::test::run;

namespace {

// Keeps two records of the same turn: `hot` holds the envelopes that reached the client, while the
// inherited `events` holds what the backend emitted. Comparing them shows whether the bridge
// dropped, doubled or reordered anything.
class ChatBridgeTest : public test::ChatFixture {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once, before the base fixture or the server is started, and the
        // test body is then not run.
        if (LlamaServer::llamaDir().isEmpty())
            GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
        ChatFixture::SetUp();
        const QString failure = llama.start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        // The client gets a bare pointer from this provider; ownership stays with the fixture's
        // `backend`.
        client = std::make_unique<BackendClient>(
            [this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
        run(client->connect());
        // Registered before a test sends its command, so the first token of a turn is caught too.
        client->onHotPath(client.get(),
                          [this](BridgeEnvelope envelope) { hot.push_back(std::move(envelope)); });
    }

    // The limit of 16 tokens keeps the real model's answer short, and the streaming test uses the
    // same 16 as its upper bound on events.
    Json payload(const QString& apiBase) const {
        return {{"text", "讲个故事"},     {"session_id", "e2e"}, {"api_base", u8(apiBase)},
                {"api_key", "local-key"}, {"model", "tiny"},     {"system", "你好"},
                {"max_tokens", 16},       {"temperature", 0.7}};
    }

    // The tokens of the relayed "stream_token" envelopes, in arrival order.
    QStringList hotTokens() const {
        QStringList tokens;
        for (const BridgeEnvelope& e : hot) {
            if (e.topic == "stream_token")
                tokens << qs(e.payload["token"]);
        }
        return tokens;
    }

    // Expects a store that has seen exactly one turn: prompt, answer and one trace. A failed
    // ASSERT here leaves this helper, not the calling test.
    void expectStored(const QString& reply) {
        const Json turns = store->readRecordsNow("turns");
        ASSERT_EQ(turns.size(), 2u);
        EXPECT_EQ(turns[0]["text"], "讲个故事");
        EXPECT_EQ(turns[1]["text"], u8(reply));
        const Json traces = store->readRecordsNow("work_traces");
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0]["engine"], "openai-compatible:tiny");
    }

    LlamaServer llama;
    std::unique_ptr<BackendClient> client;
    std::vector<BridgeEnvelope> hot;
};

TEST_F(ChatBridgeTest, AgentCommandStreamsTheServersDeltas) {
    const BridgeEnvelope reply =
        run(client->sendControl("agent_command", payload(llama.apiBase())), std::chrono::seconds(120));
    ASSERT_EQ(reply.payload["ok"], true) << reply.payload.dump();
    EXPECT_EQ(reply.payload["engine"], "openai-compatible:tiny");
    EXPECT_EQ(reply.payload["turn_id"], 1);
    const QString answer = qs(reply.payload["reply"]);
    ASSERT_FALSE(answer.isEmpty());

    // One event per delta, relayed in order; the answer is not streamed a second time.
    ASSERT_TRUE(test::spinUntil([&] { return hotTokens().join("") == answer; }))
        << hotTokens().join("|").toStdString();
    // The relay was awaited above because envelopes may still be under way when the reply arrives;
    // only then can the two counts be compared.
    const Json direct = eventsOf("stream_token");
    EXPECT_EQ(static_cast<qsizetype>(direct.size()), hotTokens().size());
    EXPECT_LE(direct.size(), 16u);
    // Two or more events rule out an answer that was sent on in one lump.
    EXPECT_GE(direct.size(), 2u);
    for (const BridgeEnvelope& e : hot) {
        EXPECT_EQ(e.channel, BridgeChannel::hotPath);
        EXPECT_EQ(e.payload["session_id"], "e2e");
        EXPECT_FALSE(qs(e.payload["token"]).isEmpty());
    }
    expectStored(answer);
}

TEST_F(ChatBridgeTest, AnAnswerWithoutDeltasIsStreamedInPiecesOfTwentyFour) {
    // The real server's non-streamed answer behind a front that streams nothing.
    Json body =
        RemoteChat::requestBody({llama.apiBase(), {}, 16, "tiny", "你好", 0.7, 0.9, "讲个故事"}, false);
    QNetworkAccessManager http;
    QNetworkRequest request(QUrl(llama.apiBase() + "/chat/completions"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // `real` must be finished before it is read, as readAll returns just the bytes that have
    // arrived so far.
    QNetworkReply* real = http.post(request, QByteArray::fromStdString(body.dump()));
    ASSERT_TRUE(test::spinUntil([&] { return real->isFinished(); }, std::chrono::seconds(60)));
    const QByteArray completion = real->readAll();
    const QString content = qs(Json::parse(completion.toStdString())["choices"][0]["message"]["content"]);
    ASSERT_FALSE(content.isEmpty());

    test::LoopbackHttpServer::Response empty = streamed({});
    // The order matters: the streamed request gets the answer without deltas, and the request that
    // follows it gets the completion.
    server.respond(empty);
    server.respond(200, completion);
    const BridgeEnvelope reply =
        run(client->sendControl("agent_command", payload(server.url("/v1"))), std::chrono::seconds(60));
    ASSERT_EQ(reply.payload["ok"], true);
    EXPECT_EQ(reply.payload["engine"], "openai-compatible:tiny");
    EXPECT_EQ(qs(reply.payload["reply"]), content);

    ASSERT_TRUE(test::spinUntil([&] { return hotTokens().join("") == content; }));
    // The joined text would match however it was cut. Comparing the lists checks the borders too:
    // 50 code points, for instance, must arrive as 24, 24 and 2.
    EXPECT_EQ(hotTokens(), ChatTurn::chunks(content));
    expectStored(content);
}

}  // namespace
