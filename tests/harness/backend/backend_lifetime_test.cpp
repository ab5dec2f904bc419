// The backend and the bridge client destroyed while long work of theirs still runs: a local-model
// turn, a remote stream, a download. Nothing may touch them afterwards; the address sanitizer's
// run of these tests shows any use of freed memory.
#include <QFile>

#include "bridge/backend_client.h"
#include "harness/backend/embedded_backend.h"
#include "harness/chat/chat_fixture.h"
#include "harness/local_model/local_inference.h"
#include "support/llama_server.h"
#include "support/loopback_http_server.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

constexpr auto kLimit = std::chrono::seconds(180);

// Digits weigh one token each in the local planner's estimate and in the tiny model's tokenizer: a
// system text this long leaves 64 answer tokens, which keeps each generation short.
const QString kLongSystem = QString(1900, '7');

class BackendLifetimeTest : public test::ChatFixture {
protected:
    // Starts `topic` through a bridge client; the call goes on by itself.
    std::shared_ptr<detail::Outcome<BridgeEnvelope>> start(BackendClient& client, const QString& topic,
                                                           const Json& payload) {
        auto call = std::make_shared<detail::Outcome<BridgeEnvelope>>();
        detail::settle(client.sendControl(topic, payload), call);
        return call;
    }

    // The call ended, with an answer that is not a success: the work did not finish.
    static void expectEndedUnfinished(const detail::Outcome<BridgeEnvelope>& call) {
        ASSERT_FALSE(call.error);
        EXPECT_EQ(call.value->payload["ok"], false) << call.value->payload.dump();
    }

    std::unique_ptr<BackendClient> client = nullptr;
};

TEST_F(BackendLifetimeTest, ALocalModelTurnOutlivesTheBackendAndTheClient) {
    if (test::LlamaServer::llamaDir().isEmpty())
        GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
    // The driver is the process's one; the backend is not its only holder here.
    const std::shared_ptr<LocalInference> driver = LocalInference::instance();
    const QString model = test::LlamaServer::llamaDir() + "/tiny.gguf";
    ASSERT_TRUE(QFile::exists(model));
    client = connectedClient();
    const Json payload = {{"text", "讲个故事"},
                          {"model_kind", "local"},
                          {"system", u8(kLongSystem)},
                          {"local_model_path", u8(model)}};
    const auto call = start(*client, "chat", payload);
    ASSERT_FALSE(call->done) << "the turn waits for the model";

    backend.reset();
    ASSERT_TRUE(test::spinUntil([&] { return call->done; }, kLimit));
    expectEndedUnfinished(*call);

    // The driver still answers once the lost turn's generation has ended.
    const LocalInferenceResult next = run(driver->generate(model, "你好", kLongSystem, {}), kLimit);
    EXPECT_TRUE(next.ok) << next.error.toStdString();

    // And the same with the client gone too: the turn ends without anyone to answer.
    backend = run(EmbeddedBackend::create(*store));
    client = connectedClient();
    const auto orphan = start(*client, "chat", payload);
    client.reset();
    backend.reset();
    ASSERT_TRUE(test::spinUntil([&] { return orphan->done; }, kLimit));
    EXPECT_FALSE(orphan->error);
}

TEST_F(BackendLifetimeTest, DroppingTheBackendDuringARemoteStreamEndsTheTurn) {
    auto slow = streamed({"一", "二", "三", "四", "五", "六", "七", "八"});
    slow.pieceDelay = std::chrono::milliseconds(300);
    server.respond(slow);
    client = connectedClient();
    const auto call = start(*client, "chat", remotePayload("慢慢讲"));
    ASSERT_TRUE(test::spinUntil([&] { return !tokens().isEmpty(); }, kLimit)) << "the stream began";

    backend.reset();
    ASSERT_TRUE(test::spinUntil([&] { return call->done; }, kLimit));
    expectEndedUnfinished(*call);
    EXPECT_TRUE(test::spinUntil([&] { return server.openConnections() == 0; }, kLimit))
        << "the stream's connection is closed";
}

TEST_F(BackendLifetimeTest, DroppingTheClientDuringARemoteStreamLeavesTheTurnToEnd) {
    auto slow = streamed({"一", "二", "三"});
    slow.pieceDelay = std::chrono::milliseconds(200);
    server.respond(slow);
    client = connectedClient();
    const auto call = start(*client, "chat", remotePayload("慢慢讲"));
    ASSERT_TRUE(test::spinUntil([&] { return !tokens().isEmpty(); }, kLimit));

    client.reset();
    ASSERT_TRUE(test::spinUntil([&] { return call->done; }, kLimit));
    ASSERT_FALSE(call->error);
    EXPECT_EQ(call->value->payload["reply"], "一二三");
    EXPECT_EQ(store->readRecordsNow("turns").size(), 2u);
}

// A file server whose body trickles: the transfer is still running when the backend goes away.
test::HttpAnswer trickling(const test::HttpRequest& request) {
    const QByteArray piece(4096, 'x');
    test::HttpAnswer answer(200, {{"content-length", QByteArray::number(piece.size() * 100)}});
    if (request.method == "HEAD")
        return answer;
    for (int i = 0; i < 100; ++i)
        answer.pieces << piece;
    answer.pieceDelay = std::chrono::milliseconds(100);
    return answer;
}

TEST_F(BackendLifetimeTest, DroppingTheBackendDuringADownloadStopsIt) {
    test::LoopbackHttpServer files(trickling);
    client = connectedClient();
    const BridgeEnvelope started =
        run(client->sendControl("model_store", {{"action", "download"}, {"url", u8(files.url("/big.bin"))}}));
    ASSERT_EQ(started.payload["ok"], true) << started.payload.dump();
    ASSERT_TRUE(test::spinUntil([&] { return files.requests("GET").size() == 1; }, kLimit));

    backend.reset();
    EXPECT_TRUE(test::spinUntil([&] { return files.openConnections() == 0; }, kLimit))
        << "the transfer's connection is closed";
    EXPECT_THROW(run(client->sendControl("ping")), BackendNotConnected);
}

TEST_F(BackendLifetimeTest, DroppingTheBackendWhileADownloadIsProbedEndsTheCall) {
    test::LoopbackHttpServer files([](const test::HttpRequest&) { return test::HttpAnswer::silence(); });
    client = connectedClient();
    const auto call = start(*client, "model_store", {{"action", "download"}, {"url", u8(files.url("/big.bin"))}});
    ASSERT_TRUE(test::spinUntil([&] { return files.requests().size() == 1; }, kLimit));

    backend.reset();
    ASSERT_TRUE(test::spinUntil([&] { return call->done; }, kLimit));
    expectEndedUnfinished(*call);
}

TEST_F(BackendLifetimeTest, DroppingTheClientAndThenTheBackendWhileADownloadIsProbedEndsTheCall) {
    test::LoopbackHttpServer files([](const test::HttpRequest&) { return test::HttpAnswer::silence(); });
    client = connectedClient();
    const auto call = start(*client, "model_store", {{"action", "download"}, {"url", u8(files.url("/big.bin"))}});
    ASSERT_TRUE(test::spinUntil([&] { return files.requests().size() == 1; }, kLimit));

    client.reset();
    ASSERT_FALSE(call->done) << "the probe still waits for its answer";
    backend.reset();
    ASSERT_TRUE(test::spinUntil([&] { return call->done; }, kLimit));
    expectEndedUnfinished(*call);
    EXPECT_TRUE(test::spinUntil([&] { return files.openConnections() == 0; }, kLimit))
        << "the probe's connection is closed";
}

}  // namespace
