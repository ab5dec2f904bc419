/*
 * Checks how gateway messages are read from and written to their JSON wire form. A frame is
 * decoded into an envelope with a method and a raw payload map, and a second step turns that map
 * into a typed payload. Reading is lenient about field types but strict about the method, without
 * which there is no envelope at all. Writing is compared as exact text, so the order of keys and
 * the absence of unset ones count as part of the format. The last test covers the cache that
 * recognises message ids already seen.
 */
#include "harness/net/zar_protocol.h"

#include <QRegularExpression>
#include <QSet>

#include "support/deep_json.h"
#include "support/test_support.h"

using namespace pavlune;

TEST(ZarEnvelopeTest, PromptRoundTripWithoutGuidOrUser) {
    const auto envelope = ZarEnvelope::decodeText(QStringLiteral(
        R"({"msg_id":"m1","method":"session.prompt","payload":{"session_id":"s","prompt_id":"p",)"
        R"("agent_app":"pavlune","content":"你好"}})"));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->method, ZarMethod::sessionPrompt);
    EXPECT_FALSE(envelope->guid);
    EXPECT_FALSE(envelope->userId);
    // The typed view wraps the plain string in one text block, but the envelope keeps the payload
    // as it arrived. That is why the dump below can still equal the input frame, with content as a
    // string and not a list.
    const PromptPayload prompt = PromptPayload::fromMap(envelope->payload);
    EXPECT_EQ(prompt.sessionId, "s");
    EXPECT_EQ(prompt.promptId, "p");
    EXPECT_EQ(prompt.agentApp, "pavlune");
    ASSERT_EQ(prompt.content.size(), 1);
    EXPECT_EQ(prompt.content[0].type, "text");
    EXPECT_EQ(prompt.text(), "你好");
    EXPECT_EQ(envelope->toJson().dump(),
              R"({"msg_id":"m1","method":"session.prompt","payload":{"session_id":"s","prompt_id":"p",)"
              R"("agent_app":"pavlune","content":"你好"}})");
}

TEST(ZarEnvelopeTest, EveryMethodRoundTripsWithGuidAndUser) {
    for (ZarMethod method : {ZarMethod::sessionPrompt, ZarMethod::sessionCancel, ZarMethod::sessionUpdate,
                             ZarMethod::sessionPromptResponse, ZarMethod::ping}) {
        // The timestamp does not fit in 32 bits, so the comparison below also shows that a large
        // integer survives the trip unchanged.
        const ZarEnvelope sent{ZarEnvelope::newId(), QStringLiteral("g"), QStringLiteral("u"), method,
                               Json{{"ts", 1700000000000}}};
        const Json wire = sent.toJson();
        const auto received = ZarEnvelope::decodeText(QString::fromStdString(wire.dump()));
        ASSERT_TRUE(received) << wire.dump();
        EXPECT_EQ(received->toJson(), wire);
        // Equality of the two JSON values would not pin the text itself, so the key order msg_id,
        // guid, user_id, method is checked in the dump.
        EXPECT_EQ(wire.dump().find(R"({"msg_id":)"), 0u);
        EXPECT_NE(wire.dump().find(R"(","guid":"g","user_id":"u","method":")" + u8(wireName(method))),
                  std::string::npos);
    }
}

TEST(ZarEnvelopeTest, UnusableFramesDecodeToNothing) {
    // Each frame fails in its own way: wrong case, unknown method, method missing, null or a
    // number, an array or a string at the top level, cut-off JSON, and no text at all.
    const char* frames[] = {
        R"({"msg_id":"1","method":"Session.Prompt","payload":{}})",
        R"({"msg_id":"1","method":"session.close","payload":{}})",
        R"({"msg_id":"1","payload":{}})",
        R"({"msg_id":"1","method":null})",
        R"({"method":3})",
        R"([{"method":"ping"}])",
        R"("ping")",
        R"({"method":"ping")",
        "",
    };
    for (const char* frame : frames)
        EXPECT_FALSE(ZarEnvelope::decodeText(QString::fromUtf8(frame))) << frame;
    // The byte 0xff cannot occur in UTF-8. The method here is valid, so the frame is refused for
    // its encoding alone.
    const QByteArray badUtf8("{\"method\":\"ping\",\"msg_id\":\"\xff\"}");
    EXPECT_FALSE(ZarEnvelope::decodeText(badUtf8));
    // Nesting this deep has to end in an empty result; a parser that recursed once per level could
    // exhaust the stack and end the whole test program.
    EXPECT_FALSE(
        ZarEnvelope::decodeText(R"({"method":"ping","payload":)" + test::deepArrayText(100000) + "}"));
    // The counterpart to the refusals above: a method alone is enough, and neither msg_id nor
    // payload is required.
    EXPECT_TRUE(ZarEnvelope::decodeText(QByteArray(R"({"method":"ping"})")));
}

TEST(ZarEnvelopeTest, LenientFieldsAndPayloads) {
    struct Case {
        const char* frame;
        const char* envelope;
    };
    // A payload that is not an object becomes {}, a missing msg_id becomes empty text, numeric ids
    // become text (7 gives "7"), and a null user_id is left out on writing as if it had never been
    // sent.
    const Case cases[] = {
        {R"({"method":"ping","payload":[1,2]})", R"({"msg_id":"","method":"ping","payload":{}})"},
        {R"({"method":"ping","payload":"text"})", R"({"msg_id":"","method":"ping","payload":{}})"},
        {R"({"msg_id":7,"guid":8,"user_id":null,"method":"session.cancel"})",
         R"({"msg_id":"7","guid":"8","method":"session.cancel","payload":{}})"},
    };
    for (const Case& c : cases) {
        const auto envelope = ZarEnvelope::decodeText(QString::fromUtf8(c.frame));
        ASSERT_TRUE(envelope) << c.frame;
        EXPECT_EQ(envelope->toJson().dump(), c.envelope);
    }
}

TEST(ZarPayloadTest, PromptContentLists) {
    // Four entries give three blocks: the bare string inside the list is dropped, a block without
    // a type counts as text, and one without text holds an empty string. text() joins the blocks
    // whatever their type, so the image's "b" follows "only text" with no separator.
    const PromptPayload mixed = PromptPayload::fromMap(Json::parse(
        R"({"session_id":1,"content":["plain",{"text":"only text"},{"type":"image","text":"b"},{"type":"text"}]})"));
    EXPECT_EQ(mixed.sessionId, "1");
    EXPECT_EQ(mixed.promptId, "");
    ASSERT_EQ(mixed.content.size(), 3);
    EXPECT_EQ(mixed.content[0].type, "text");
    EXPECT_EQ(mixed.content[0].text, "only text");
    EXPECT_EQ(mixed.content[1].type, "image");
    EXPECT_EQ(mixed.content[2].text, "");
    EXPECT_EQ(mixed.text(), "only textb");

    // Missing content gives one empty text block, not an empty list.
    const PromptPayload empty = PromptPayload::fromMap(Json::object());
    ASSERT_EQ(empty.content.size(), 1);
    EXPECT_EQ(empty.content[0].toJson().dump(), R"({"type":"text","text":""})");
    EXPECT_FALSE(ContentBlock::fromJson("text"));

    const CancelPayload cancel =
        CancelPayload::fromMap(Json::parse(R"({"session_id":"s","prompt_id":"p","agent_app":"x"})"));
    EXPECT_EQ(cancel.sessionId + "/" + cancel.promptId, "s/p");
}

TEST(ZarPayloadTest, OutgoingPayloadsWriteTheirKeysInOrder) {
    EXPECT_EQ(
        (UpdatePayload{"s", "p", UpdateType::messageChunk, {"text", "答"}}).toJson().dump(),
        R"({"session_id":"s","prompt_id":"p","update_type":"message_chunk","content":{"type":"text","text":"答"}})");

    struct Case {
        PromptResponsePayload payload;
        const char* wire;
    };
    // An unset optional leaves its key out, while a list that is set but empty is still written,
    // as "content":[]. Code that builds a response must therefore keep the two apart.
    const Case cases[] = {
        {{"s", "p", StopReason::endTurn, std::nullopt, std::nullopt},
         R"({"session_id":"s","prompt_id":"p","stop_reason":"end_turn"})"},
        {{"s", "p", StopReason::endTurn, QList<ContentBlock>{{"text", "好"}}, std::nullopt},
         R"({"session_id":"s","prompt_id":"p","stop_reason":"end_turn","content":[{"type":"text","text":"好"}]})"},
        {{"s", "p", StopReason::error, std::nullopt, QStringLiteral("超时")},
         R"({"session_id":"s","prompt_id":"p","stop_reason":"error","error":"超时"})"},
        {{"s", "p", StopReason::cancelled, QList<ContentBlock>{}, std::nullopt},
         R"({"session_id":"s","prompt_id":"p","stop_reason":"cancelled","content":[]})"},
        {{"s", "p", StopReason::refusal, std::nullopt, std::nullopt},
         R"({"session_id":"s","prompt_id":"p","stop_reason":"refusal"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.payload.toJson().dump(), c.wire);
}

TEST(ZarEnvelopeTest, NewIdsAreVersion4Uuids) {
    // The fixed 4 is the UUID version, and the digit from 8 to b that opens the fourth group
    // carries the variant.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = ZarEnvelope::newId();
        EXPECT_EQ(id.size(), 36);
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(ZarMethodTest, ParseIsExactAndCaseSensitive) {
    EXPECT_EQ(parseZarMethod("session.promptResponse"), ZarMethod::sessionPromptResponse);
    EXPECT_EQ(parseZarMethod("ping"), ZarMethod::ping);
    EXPECT_FALSE(parseZarMethod("session.promptresponse"));
    EXPECT_FALSE(parseZarMethod(" ping"));
    EXPECT_FALSE(parseZarMethod(QString()));
}

TEST(MsgIdCacheTest, TheThousandAndFirstIdEvictsTheOldest) {
    MsgIdCache cache;
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(cache.checkAndAdd(QString::number(i)));
    // A refused id keeps its old place in the queue. Had this repeat of 1 made it the newest,
    // adding 1001 would have evicted 2, and 1 would still be refused below.
    EXPECT_FALSE(cache.checkAndAdd("1"));
    EXPECT_FALSE(cache.checkAndAdd("1000"));
    EXPECT_TRUE(cache.checkAndAdd("1001"));
    EXPECT_TRUE(cache.checkAndAdd("1")) << "the first id was forgotten";
    EXPECT_FALSE(cache.checkAndAdd("3")) << "the third id is still remembered";
    EXPECT_TRUE(cache.checkAndAdd("2")) << "re-adding 1 evicted 2";
    // An empty id is accepted every time. Frames without a msg_id decode to an empty one, so
    // remembering it would make the second such frame look like a repeat.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(cache.checkAndAdd(""));
}
