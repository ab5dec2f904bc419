/*
 * Tests how streamed tokens become a short list of messages. A token emitted by the embedded
 * backend passes through the connected client to the controller, which appends it to its session's
 * message or begins a new one, and signals the change. Delivery is not immediate, so the first
 * test waits; the others call the controllers directly.
 */
#include "services/chat/chat_stream_controller.h"

#include <QSignalSpy>

#include "bridge/backend_client.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class StreamControllerTest : public test::BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        client = std::make_unique<BackendClient>(
            [this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); });
        run(client->connect());
    }
    // Being a member of the derived class, the client is destroyed before the fixture's backend,
    // to which it is connected.
    std::unique_ptr<BackendClient> client;
};

}  // namespace

TEST_F(StreamControllerTest, CollectsTokensPerSession) {
    ChatStreamController chat(*client);
    chat.init();
    QSignalSpy changes(&chat, &ChatStreamController::changed);
    QSignalSpy counts(&chat, &ChatStreamController::countChanged);
    backend->_emit("stream_token", {{"token", "ab"}, {"session_id", "s1"}});
    backend->_emit("stream_token", {{"token", "cd"}, {"session_id", "s1"}});
    // A message without a token, with an empty one, or of the control kind changes nothing, which
    // leaves three changes: "ab", "cd" and "other".
    backend->_emit("stream_token", {{"session_id", "s1"}});
    backend->_emit("stream_token", {{"token", ""}, {"session_id", "s1"}});
    backend->_emit("stream_token", {{"token", "other"}, {"session_id", "proactive"}});
    emit client->hotPath(BridgeEnvelope::control("stream_token", Json{{"token", "control"}}, "1-1"));
    ASSERT_TRUE(test::spinUntil([&] { return chat.count() == 2; }));
    // A window: no further message may come of the empty and the control tokens.
    test::spin(30ms);
    ASSERT_EQ(chat.messages().size(), 2u);
    EXPECT_EQ(chat.messages()[0].text, "abcd");
    EXPECT_TRUE(chat.messages()[0].streaming);
    EXPECT_EQ(chat.messages()[1].text, "other");
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(counts.count(), 2) << "only the two new messages change the count, not the token";
}

TEST_F(StreamControllerTest, KeepsOnlyTheNewestMessagesOfBoundedSize) {
    ChatStreamController chat(*client);
    QSignalSpy counts(&chat, &ChatStreamController::countChanged);
    const QString big(ChatStreamController::kMaxMessageUnits, 'x');
    chat.appendToken(big, "s");
    chat.appendToken("y", "s");  // full: a new message
    ASSERT_EQ(chat.count(), 2);
    EXPECT_EQ(chat.messages()[1].text, "y");
    // Each number is a new session, so with the two above 32 messages are begun, and the list
    // keeps the newest kMaxMessages of them.
    for (int i = 0; i < 30; ++i)
        chat.appendToken("t", QString::number(i));
    EXPECT_EQ(chat.messages().size(), ChatStreamController::kMaxMessages);
    // Once full, a new message takes the oldest one's place: the count stays.
    EXPECT_EQ(counts.count(), static_cast<qsizetype>(ChatStreamController::kMaxMessages));
    EXPECT_EQ(chat.messages().back().sessionId, "29");
}

TEST_F(StreamControllerTest, AnAudioChunkPassesThroughTheQueue) {
    AudioStreamController audio(*client);
    QSignalSpy changes(&audio, &AudioStreamController::changed);
    audio.enqueuePcm(QByteArray("abcd"));
    // No event loop has run since the call, so the chunk went through the queue and the three
    // signals were sent within enqueuePcm itself.
    EXPECT_EQ(audio.queued(), 0);
    EXPECT_FALSE(audio.playing());
    EXPECT_EQ(changes.count(), 3);
}
