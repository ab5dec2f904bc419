/*
 * Runs chat turns through the backend and checks what each leaves behind: the reply, the stored
 * turns and traces, the emitted events and the requests sent out. The engine behind a turn is the
 * loopback server, a fake local model or an agent loop set by the test; scripted server answers
 * are used up in the order of the requests, so a planning answer is queued before the main one.
 * Other tests call the payload, history and chunking functions directly. The later ones overlap
 * two turns, start one while a long history is being read, or make storing fail.
 */
#include "harness/chat/chat_turn.h"

#include <tuple>

#include "harness/chat/chat_fixture.h"
#include "harness/chat/local_inference_port.h"
#include "harness/shell/shell_runner.h"

using namespace pavlune;
using pavlune::test::ChatFixture;
using pavlune::test::run;

namespace {

// Takes the text by value, so the coroutine owns its copy. A plain lambda can return this task
// without its captures having to outlive the call.
QCoro::Task<QString> answered(QString text) {
    co_return text;
}

class ChatTurnTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // The history the backend reads in the background is in memory before a test begins, so a
        // turn stores its prompt before its first wait.
        run(store->warm({"turns", "work_traces"}));
    }

    // Starts a remote turn of session "A" whose answer streams `pieces` slowly; the built-in agent
    // loop answers "本地答复" to the turns made while it runs.
    QCoro::Task<Json> slowRemoteTurnBesideBuiltin(QStringList pieces) {
        // The pause of 150 ms between pieces leaves a window in which a test can run a whole
        // second turn.
        auto slow = streamed(pieces);
        slow.pieceDelay = std::chrono::milliseconds(150);
        server.respond(slow);
        Json remote = remotePayload("远程");
        remote["session_id"] = "A";
        backend->chatTurn().setAgentLoop(
            [](QString, QString, TurnOrigin) -> QCoro::Task<QString> { co_return QStringLiteral("本地答复"); });
        // The task is handed back without being awaited. QCoro tasks start at once, so the turn is
        // already under way and the caller must finish it with `run`.
        return backend->_chat(remote);
    }
};

// Answers with whatever `result` holds, which a test may change between turns, and notes the
// arguments of the calls.
class FakeLocal : public LocalInferencePort {
public:
    QCoro::Task<LocalInferenceResult> generate(QString modelPath, QString userText, QString systemText,
                                               QStringList earlier) override {
        // One call becomes four strings: 0 the model path, 1 the user text, 2 the system text, 3
        // the earlier messages joined by '|'.
        calls.push_back({modelPath, userText, systemText, earlier.join('|')});
        co_return result;
    }
    LocalInferenceResult result{true, "本地回答", "", "/models/sub/tiny.gguf"};
    std::vector<QStringList> calls;
};

TEST_F(ChatTurnTest, AnEmptyPromptIsRefusedAndLeavesNoTrace) {
    // The third payload is refused although `message` has text: a `text` that is present but empty
    // still counts, whereas a null one lets the other fields be tried.
    const Json payloads[] = {
        Json::object(), {{"text", "  "}}, {{"text", ""}, {"message", "hi"}}, {{"text", nullptr}}};
    for (const Json& payload : payloads) {
        EXPECT_EQ(chat(payload), (Json{{"ok", false}, {"error", "消息为空"}})) << payload.dump();
    }
    // The refusal comes before the prompt is stored or an event is sent.
    EXPECT_TRUE(store->readRecordsNow("turns").empty());
    EXPECT_TRUE(store->readRecordsNow("work_traces").empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(ChatTurnTest, PayloadsAreReadLeniently) {
    struct Case {
        Json payload;
        QString prompt;
        QString session;
    };
    // A null counts as absent, so the next source is tried: `session_id`, then
    // `metadata.conversationId`, then "default". Numbers become text, as 5 becomes "5", and
    // metadata that is not an object is ignored.
    const Case cases[] = {
        {{{"message", " hi "}}, "hi", "default"},
        {{{"text", nullptr}, {"prompt", "p"}}, "p", "default"},
        {{{"text", 5}, {"metadata", {{"conversationId", "c9"}}}}, "5", "c9"},
        {{{"text", "a"}, {"session_id", 7}, {"metadata", {{"conversationId", "c9"}}}}, "a", "7"},
        {{{"text", "a"}, {"session_id", nullptr}, {"metadata", {{"conversationId", nullptr}}}},
         "a",
         "default"},
        {{{"text", "a"}, {"metadata", "c9"}}, "a", "default"},
    };
    for (const Case& c : cases) {
        const ChatTurnPayload turn = ChatTurnPayload::from(c.payload);
        EXPECT_EQ(turn.prompt, c.prompt) << c.payload.dump();
        EXPECT_EQ(turn.sessionId, c.session) << c.payload.dump();
    }

    // Numbers are read leniently and flags strictly: "0.2" is parsed, 1024.9 is cut to 1024 and
    // "x" gives the default 0.9, but the string "true" leaves `thinking` off. The address is
    // trimmed, the system text is not.
    const auto turn = ChatTurnPayload::from({{"temperature", "0.2"},
                                             {"max_tokens", 1024.9},
                                             {"top_p", "x"},
                                             {"thinking", "true"},
                                             {"search", true},
                                             {"api_base", " http://h "},
                                             {"system", "  keep  "}});
    EXPECT_DOUBLE_EQ(turn.temperature, 0.2);
    EXPECT_EQ(turn.maxTokens, 1024);
    EXPECT_DOUBLE_EQ(turn.topP, 0.9);
    EXPECT_FALSE(turn.thinking);
    EXPECT_TRUE(turn.search);
    EXPECT_EQ(turn.apiBase, "http://h");
    EXPECT_EQ(turn.system, "  keep  ");
    EXPECT_EQ(ChatTurnPayload::from({{"max_tokens", "many"}}).maxTokens, 2048);
}

TEST_F(ChatTurnTest, HistoryKeepsUserAndAssistantMessagesWithoutTheRepeatedPrompt) {
    // Of the seven entries two remain. The system and tool roles, the blank answer and the bare
    // string are dropped, and so is the last message, which equals the prompt once both are
    // trimmed and would otherwise be asked twice.
    const Json payload = {{"text", " q2 "},
                          {"messages",
                           {{{"role", "system"}, {"content", "s"}},
                            {{"role", "user"}, {"content", " q1 "}},
                            {{"role", "tool"}, {"content", "t"}},
                            {{"role", "assistant"}, {"content", "  "}},
                            "not a map",
                            {{"role", "assistant"}, {"content", "a1"}},
                            {{"role", "user"}, {"content", "q2  "}}}}};
    EXPECT_EQ(ChatTurn::historyFrom(payload).dump(),
              R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1"}])");
    EXPECT_TRUE(ChatTurn::historyFrom({{"text", "x"}, {"messages", "nope"}}).empty());
}

TEST_F(ChatTurnTest, HistoryIsCappedAtTwelveThousandCodeUnitsFromTheNewest) {
    Json messages = Json::array();
    // Message i consists of 2,000 copies of one letter, from 'a' to 'j'. Counting back from 'j',
    // six messages make 12,000, so the history starts at 'e'.
    for (int i = 0; i < 10; ++i) {
        messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::string(2000, 'a' + i)}});
    }
    const Json history = ChatTurn::historyFrom({{"text", "q"}, {"messages", messages}});
    ASSERT_EQ(history.size(), 6u);  // exactly 12,000 is within the window
    EXPECT_EQ(history[0]["content"], std::string(2000, 'e'));
    EXPECT_EQ(history[5]["content"], std::string(2000, 'j'));

    // The newest message alone is one unit too long. The walk stops there and does not go on to
    // "old", which would fit, so no gap appears in the history.
    const Json tooLong = {{{"role", "user"}, {"content", "old"}},
                          {{"role", "user"}, {"content", std::string(12001, 'x')}}};
    EXPECT_TRUE(ChatTurn::historyFrom({{"text", "q"}, {"messages", tooLong}}).empty());
}

TEST_F(ChatTurnTest, PiecesAreTwentyFourCodePoints) {
    const QString emoji = QString::fromUtf8("😀");
    QString text;
    // The emoji takes two UTF-16 units, so 25 of them are 50 units. The first piece holds 24
    // emoji, hence a size of 48, and the second holds the one left over.
    for (int i = 0; i < 25; ++i)
        text += emoji;
    const QStringList pieces = ChatTurn::chunks(text);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0].size(), 48);
    EXPECT_EQ(pieces[1], emoji);
    EXPECT_TRUE(ChatTurn::chunks("").isEmpty());
}

TEST_F(ChatTurnTest, TheDefaultSystemTextIsComplete) {
    // These figures pin the text: an edit that changes its length or its line count has to change
    // them too.
    EXPECT_EQ(ChatTurn::kDefaultSystemText.size(), 1613);
    EXPECT_EQ(ChatTurn::kDefaultSystemText.count('\n'), 56);
    EXPECT_TRUE(ChatTurn::kDefaultSystemText.startsWith("你是 PVA（Pavlune Agent）"));
}

TEST_F(ChatTurnTest, ABuiltinAnswerIsStoredThenStreamedInPieces) {
    // Fifty characters of one unit each give pieces of 24, 24 and 2, which the token checks below
    // rely on.
    const QString answer(50, QChar(0x597D));
    backend->chatTurn().setAgentLoop([answer](QString, QString, TurnOrigin) { return answered(answer); });
    const Json reply = chat({{"text", "hi"}, {"session_id", "s1"}, {"search", true}, {"thinking", true}});

    // Compared as text, so the order of the reply's keys is checked as well. `turn_id` is the id
    // of the stored prompt, not of the answer, and the engine name carries the search suffix
    // before the thinking one.
    EXPECT_EQ(reply.dump(), Json({{"ok", true},
                                  {"reply", u8(answer)},
                                  {"text", u8(answer)},
                                  {"engine", "builtin-agent-loop+web-search+deep-think"},
                                  {"recorded", true},
                                  {"turn_id", 1},
                                  {"session_id", "s1"}})
                                .dump());
    const Json turns = store->readRecordsNow("turns");
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0]["id"], 1);
    EXPECT_EQ(turns[0]["role"], "user");
    EXPECT_EQ(turns[1]["id"], 2);
    EXPECT_EQ(turns[1]["role"], "assistant");
    EXPECT_EQ(turns[1]["text"], u8(answer));
    // The record is walked in its stored order, so a key that is added, lost or moved fails the
    // test.
    const std::vector<std::string> keys = {"id", "session_id", "role", "text", "ts"};
    std::vector<std::string> seen;
    for (auto it = turns[1].begin(); it != turns[1].end(); ++it)
        seen.push_back(it.key());
    EXPECT_EQ(seen, keys);
    const Json traces = store->readRecordsNow("work_traces");
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0]["kind"], "chat");
    EXPECT_EQ(traces[0]["text"], "hi");
    EXPECT_EQ(traces[0]["engine"], "builtin-agent-loop+web-search+deep-think");

    const Json tokens = eventsOf("stream_token");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].dump(),
              Json({{"topic", "stream_token"}, {"token", u8(answer.left(24))}, {"session_id", "s1"}}).dump());
    EXPECT_EQ(qs(tokens[2]["token"]).size(), 2);
    EXPECT_EQ(turnsAtEvent.front(), 2u);  // both records were stored before the first piece
}

TEST_F(ChatTurnTest, ARemoteAnswerThatStreamedIsNotStreamedAgain) {
    // Three deltas make three events. Had the finished answer been streamed again, a fourth piece
    // with the whole text would follow.
    server.respond(streamed({"你", "好", "呀"}));
    const Json reply = chat(remotePayload("hi"));
    EXPECT_EQ(reply["engine"], "openai-compatible:m1");
    EXPECT_EQ(reply["reply"], "你好呀");
    EXPECT_EQ(tokens(), (QStringList{"你", "好", "呀"}));
    EXPECT_EQ(requestBody(0)["messages"][0]["content"], "S");
}

TEST_F(ChatTurnTest, ARemoteAnswerFromTheUnstreamedRequestIsStreamedInPieces) {
    const QString answer(30, 'x');
    server.respond(200, test::completionBody(answer));
    const Json reply = chat(remotePayload("hi"));
    EXPECT_EQ(reply["reply"], u8(answer));
    // Nothing was streamed while the answer was fetched, so its 30 characters are cut afterwards
    // into 24 and 6.
    EXPECT_EQ(tokens(), (QStringList{QString(24, 'x'), QString(6, 'x')}));
}

TEST_F(ChatTurnTest, ARemoteFailureIsToldAsTheAnswer) {
    server.respond(401, R"({"error":"bad key"})");
    const Json reply = chat(remotePayload("hi"));
    // The failure takes the place of the answer: `ok` stays true, prompt and text are both stored,
    // and the text is streamed in pieces since no delta came before it.
    const QString expected = QStringLiteral(
        "外部推理调用失败：HTTP 401：{\"error\":\"bad key\"}\n\n"
        "（已如实记录，未编造回答。可在模型选择器里切回内置引擎。）");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["engine"], "remote-failed");
    EXPECT_EQ(reply["reply"], u8(expected));
    EXPECT_EQ(store->readRecordsNow("turns").size(), 2u);
    EXPECT_EQ(store->readRecordsNow("work_traces")[0]["engine"], "remote-failed");
    EXPECT_EQ(tokens().join(""), expected);
}

TEST_F(ChatTurnTest, AKeyEchoedInAnErrorBodyIsBlankedEverywhere) {
    // The echo sits across the 120th code unit, where a cut made before blanking would keep a piece.
    const QByteArray key = "sk-echoed-0123456789";
    // The text before the key is 10 + 90 + 13 = 113 units long, and the key fills the next 20. A
    // cut at 120 would thus leave its first seven characters, "sk-echo", which a search for the
    // whole key would miss.
    const QByteArray body = "{\"error\":\"" + QByteArray(90, 'x') + " invalid key " + key + "\"}";
    server.respond(401, body);
    Json payload = remotePayload("hi");
    payload["api_key"] = key.toStdString();
    const Json reply = chat(payload);
    EXPECT_EQ(reply["engine"], "remote-failed");
    EXPECT_TRUE(qs(reply["reply"]).contains("invalid key")) << reply.dump();

    // Six characters are fewer than the seven such a cut would leave, so a remnant is still found.
    const QString pieceOfKey = QString::fromLatin1(key.left(6));
    // The key is looked for in the reply, both record files and the recorded events, as the same
    // error text reaches them all.
    const Json stored[] = {reply, store->readRecordsNow("turns"), store->readRecordsNow("work_traces"),
                           events};
    for (const Json& text : stored)
        EXPECT_FALSE(QString::fromStdString(text.dump()).contains(pieceOfKey)) << text.dump();
}

TEST_F(ChatTurnTest, AFreeModelIsCalledWithoutAKeyAndWithoutAuthorization) {
    server.respond(streamed({"ok"}));
    Json payload = remotePayload("hi");
    payload["api_key"] = "";
    payload["free"] = true;
    EXPECT_EQ(chat(payload)["engine"], "openai-compatible:m1");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.requests()[0].headers.contains("authorization"));

    // With an empty key and no valid flag the remote settings are not usable, so the built-in loop
    // answers and the request count stays at 1.
    payload["free"] = "true";  // only the boolean counts
    EXPECT_EQ(chat(payload)["engine"], "builtin-agent-loop");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ChatTurnTest, DeepThinkStreamsThePlanAsThinkingTokens) {
    const QString points(30, 'p');
    // The planning deltas are 10 and 20 characters long, yet the events below carry 24 and 6: the
    // plan is gathered first and then cut like an unstreamed answer.
    server.respond(streamed({points.left(10), points.mid(10)}));  // the planning call
    server.respond(streamed({"答"}));
    Json payload = remotePayload("问题");
    payload["thinking"] = true;
    payload["session_id"] = "s";
    const Json reply = chat(payload);

    EXPECT_EQ(reply["engine"], "openai-compatible:m1+deep-think");
    EXPECT_EQ(reply["reply"], "答");
    const Json stream = eventsOf("stream_token");
    ASSERT_EQ(stream.size(), 3u);
    EXPECT_EQ(stream[0].dump(), Json({{"topic", "stream_token"},
                                      {"token", u8(points.left(24))},
                                      {"thinking", true},
                                      {"session_id", "s"}})
                                    .dump());
    EXPECT_EQ(stream[1]["token"], u8(points.mid(24)));
    // The answer's own token has no `thinking` key at all, so a reader can tell it from the plan
    // by the key's presence.
    EXPECT_FALSE(stream[2].contains("thinking"));
    // A single status event follows the plan and carries its full text, so a reader need not join
    // the pieces.
    const Json status = eventsOf("chat_status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].dump(), Json({{"topic", "chat_status"},
                                      {"phase", "thinking_done"},
                                      {"points", u8(points)},
                                      {"session_id", "s"}})
                                    .dump());

    // The planning request has its own system text and temperature; the "S" of the payload is left
    // to the main request.
    const Json planning = requestBody(0);
    EXPECT_EQ(planning["messages"][0]["content"], "你是严谨的推理规划器。");
    EXPECT_EQ(planning["temperature"], 0.3);
    EXPECT_EQ(planning["messages"][1]["content"],
              "请把下面问题拆解为分步推理要点，只输出要点列表，不要给出最终答案：\n问题");
    // The main request puts the thinking instruction directly before the caller's system text and
    // the gathered plan before the question.
    const Json main = requestBody(1);
    EXPECT_EQ(main["messages"][0]["content"], "请先在思考中拆解问题、检验假设、验证结论，再给出最终答案。S");
    EXPECT_EQ(main["messages"][1]["content"],
              u8("参考以下推理要点，深入分析后作答：\n" + points + "\n\n问题：问题"));
}

TEST_F(ChatTurnTest, PlanDeltasCountAsStreamedEvenWhenTheMainCallFails) {
    // The first answer serves the planning call and the 500 the main one. The engine name then
    // ends without the deep-think suffix.
    server.respond(streamed({"计划"}));
    server.respond(500, "down");
    Json payload = remotePayload("q");
    payload["thinking"] = true;
    const Json reply = chat(payload);
    EXPECT_EQ(reply["engine"], "remote-failed");
    // Only the plan's thinking piece: the failure text is not streamed again.
    ASSERT_EQ(eventsOf("stream_token").size(), 1u);
    EXPECT_EQ(eventsOf("stream_token")[0]["thinking"], true);
}

TEST_F(ChatTurnTest, TheLocalModelAnswersWhenSelectedAndNoRemoteIsSet) {
    auto local = std::make_shared<FakeLocal>();
    backend->chatTurn().setLocalInference(local);
    // The spaces around the path must be trimmed before it reaches the port, and the engine name
    // shows just the file name, without the folder.
    const Json payload = {
        {"text", "q"},
        {"model_kind", "local"},
        {"local_model_path", " /m/tiny.gguf "},
        {"thinking", true},
        {"system", "S"},
        {"messages", {{{"role", "user"}, {"content", "u0"}}, {{"role", "assistant"}, {"content", "a0"}}}}};
    const Json reply = chat(payload);
    EXPECT_EQ(reply["engine"], "llama.cpp[tiny.gguf]+deep-think");
    EXPECT_EQ(reply["reply"], "本地回答");
    ASSERT_EQ(local->calls.size(), 1u);
    EXPECT_EQ(local->calls[0][0], "/m/tiny.gguf");
    // Unlike a remote turn, a local one makes no planning call: thinking merely adds a lead-in to
    // the user text and an instruction before the system text, so one call is recorded.
    EXPECT_EQ(local->calls[0][1], "请深入思考后回答：q");
    EXPECT_EQ(local->calls[0][2],
              "先分步拆解问题，列出 2–3 "
              "个可检验的假设并逐一验证；主动寻找反例与矛盾，必要时先发散多条思路再比对择优；"
              "推理过程可以省略，但最终结论必须与验证结果一致，并标注仍未确定的部分。\n\nS");
    // The port gets the history as labelled lines of text, not as role objects.
    EXPECT_EQ(local->calls[0][3], "用户：u0|助手：a0");
    EXPECT_EQ(tokens().join(""), "本地回答");

    // A failed result is told as the answer, in the same manner as a remote failure, but under an
    // engine name of its own.
    local->result = {false, "", "权重文件不存在：/x", "/x"};
    const Json failed = chat({{"text", "q"}, {"model_kind", "local"}, {"local_model_path", "/x"}});
    EXPECT_EQ(failed["engine"], "local-inference-failed");
    EXPECT_TRUE(qs(failed["reply"]).startsWith("端侧模型推理失败：权重文件不存在：/x\n\n（已如实记录"));

    // Remote settings win over a selected local model; an empty path selects nothing.
    server.respond(streamed({"r"}));
    Json both = remotePayload("q");
    both["model_kind"] = "local";
    both["local_model_path"] = "/m/tiny.gguf";
    EXPECT_EQ(chat(both)["engine"], "openai-compatible:m1");
    EXPECT_EQ(chat({{"text", "q"}, {"model_kind", "local"}, {"local_model_path", " "}})["engine"],
              "builtin-agent-loop");
}

TEST_F(ChatTurnTest, OverlappingTurnsCountTheirOwnDeltas) {
    // A slow remote turn has streamed a delta when a built-in turn starts and ends; the built-in
    // answer must still reach the screens in pieces.
    auto first = slowRemoteTurnBesideBuiltin({"慢", "慢", "来"});
    // Waiting for the first delta makes sure that the two turns really overlap. With a count
    // shared between turns, the built-in answer would seem streamed already and its piece would be
    // missing.
    ASSERT_TRUE(test::spinUntil([&] { return !eventsOf("stream_token").empty(); }));
    const Json second = chat({{"text", "本地"}, {"session_id", "B"}});
    EXPECT_EQ(second["reply"], "本地答复");
    const Json firstReply = run(std::move(first));
    EXPECT_EQ(firstReply["reply"], "慢慢来");

    QStringList a, b;
    // Events of both turns arrive mixed in one list; the session id sorts them apart.
    for (const Json& e : eventsOf("stream_token"))
        (e["session_id"] == "A" ? a : b) << qs(e["token"]);
    EXPECT_EQ(a, (QStringList{"慢", "慢", "来"}));
    EXPECT_EQ(b, QStringList{"本地答复"});
}

TEST_F(ChatTurnTest, OverlappingTurnsStoreTheirRecordsInTheOrderTheyWereMade) {
    // Both prompts are stored before either answer of the overlap is complete, so ids follow the
    // time of storing and not the pairing of question and answer.
    auto first = slowRemoteTurnBesideBuiltin({"慢", "来"});
    // The prompt is there for every reader before the engine answers.
    EXPECT_EQ(store->view("turns").size(), 1);
    ASSERT_TRUE(test::spinUntil([&] { return !eventsOf("stream_token").empty(); }));
    const Json second = chat({{"text", "本地"}, {"session_id", "B"}});
    const Json firstReply = run(std::move(first));
    EXPECT_EQ(firstReply["turn_id"], 1);
    EXPECT_EQ(second["turn_id"], 2);

    // Reads the file's bytes and not the store, to check what was really written; the view is
    // compared with it at the end.
    const Json turns = Json::parse(test::fileBytes(store->file("turns.json")).toStdString());
    ASSERT_EQ(turns.size(), 4u);
    // The prompts take the ids 1 and 2 as they come in. The quick built-in answer then gets 3 and
    // the slow remote one 4, though its turn began first.
    const std::vector<std::tuple<int, std::string, std::string, std::string>> expected = {
        {1, "A", "user", "远程"},
        {2, "B", "user", "本地"},
        {3, "B", "assistant", "本地答复"},
        {4, "A", "assistant", "慢来"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, session, role, text] = expected[i];
        EXPECT_EQ(turns[i]["id"], id) << i;
        EXPECT_EQ(turns[i]["session_id"], session) << i;
        EXPECT_EQ(turns[i]["role"], role) << i;
        EXPECT_EQ(turns[i]["text"], text) << i;
    }
    const Json traces = Json::parse(test::fileBytes(store->file("work_traces.json")).toStdString());
    ASSERT_EQ(traces.size(), 2u);
    // A trace holds the reply, so it is added when a turn ends, and the turn that ended first
    // stands first.
    EXPECT_EQ(traces[0]["reply"], "本地答复");
    EXPECT_EQ(traces[1]["reply"], "慢来");
    // What readers are given is what the files hold.
    EXPECT_EQ(store->view("turns").copy(), turns);
    EXPECT_EQ(store->view("work_traces").copy(), traces);
}

// An even number, so the history ends with an assistant's turn and the traces come to exactly
// half, 10,000.
constexpr int kStored = 20000;

// A long history of `kStored` turns and half as many traces in the store at `root`; answers the turns.
Json writeLongHistory(const QString& root) {
    Json stored = Json::array();
    Json traces = Json::array();
    for (int i = 1; i <= kStored; ++i) {
        stored.push_back({{"id", i},
                          {"session_id", "old"},
                          {"role", i % 2 ? "user" : "assistant"},
                          {"text", "第 " + std::to_string(i) + " 句"},
                          {"ts", 1765700000 + i}});
        if (i % 2 == 0)
            traces.push_back({{"id", i / 2}, {"kind", "chat"}, {"text", "t"}, {"reply", "r"}});
    }
    // A store of its own writes the files, so the one under test holds none of these records in
    // memory and has to read them.
    HarnessStore writer(root);
    writer.writeJsonNow("turns.json", stored);
    writer.writeJsonNow("work_traces.json", traces);
    return stored;
}

// A turn that comes while a new backend still reads a long history waits for that read instead of
// reading the file again, numbers its records after the stored ones and keeps every stored record.
TEST_F(ChatTurnTest, ATurnWhileTheHistoryIsReadFollowsTheStoredTurns) {
    const QString root = test::freshFolder("long_history") + "/pavlune_harness";
    const Json stored = writeLongHistory(root);
    const Json traces = Json::parse(test::fileBytes(root + "/work_traces.json").toStdString());
    // Declared before the backend that uses it, so it is destroyed after it.
    HarnessStore longStore(root);
    // In contrast to SetUp, nothing here waits for the history to be warmed, so the turn below
    // meets a read that may still be running.
    std::unique_ptr<EmbeddedBackend> fresh = run(EmbeddedBackend::create(longStore));
    fresh->chatTurn().setSystemBlocks({});
    fresh->chatTurn().setAgentLoop([](QString, QString, TurnOrigin) { return answered("接着聊"); });

    const Json reply = run(fresh->_chat({{"text", "继续"}, {"session_id", "new"}}));

    // The prompt gets 20,001 and the answer 20,002. An id given out before the stored records were
    // known would have started at 1.
    EXPECT_EQ(reply["turn_id"], kStored + 1) << reply.dump();
    const Json turns = Json::parse(test::fileBytes(longStore.file("turns.json")).toStdString());
    ASSERT_EQ(turns.size(), size_t(kStored + 2));
    // The first 20,000 records must equal those written, which would fail if the new turn had been
    // saved over a history still being read.
    EXPECT_EQ(Json(turns.begin(), turns.begin() + kStored), stored);
    EXPECT_EQ(turns[kStored]["text"], "继续");
    EXPECT_EQ(turns[kStored + 1]["id"], kStored + 2);
    EXPECT_EQ(turns[kStored + 1]["text"], "接着聊");
    const Json tracesAfter = Json::parse(test::fileBytes(longStore.file("work_traces.json")).toStdString());
    ASSERT_EQ(tracesAfter.size(), traces.size() + 1);
    // Traces are numbered apart from turns: 10,000 were stored, so the new one is 10,001.
    EXPECT_EQ(tracesAfter.back()["id"], kStored / 2 + 1);
    EXPECT_EQ(longStore.view("turns").copy(), turns);
}

// What the engine adds to the history while a new backend still reads it (a memory it was asked to
// keep) comes after the prompt that asked for it.
TEST_F(ChatTurnTest, ARecordTheEngineAddsWhileTheHistoryIsReadFollowsItsPrompt) {
    const QString root = test::freshFolder("long_history_memory") + "/pavlune_harness";
    writeLongHistory(root);
    HarnessStore longStore(root);
    std::unique_ptr<EmbeddedBackend> fresh = run(EmbeddedBackend::create(longStore));
    fresh->chatTurn().setSystemBlocks({});
    // The loop's lambda captures this and the store by reference. Both live until the end of the
    // test, longer than the turn.
    qint64 memoryId = 0;
    fresh->chatTurn().setAgentLoop([&](QString, QString, TurnOrigin) -> QCoro::Task<QString> {
        // Inserts into the same list from inside the engine, after the prompt was queued and
        // before the answer exists; the id is known at once.
        memoryId =
            longStore.queueInsert("turns", {{"session_id", "memory"}, {"role", "memory"}, {"text", "记下"}})
                .id;
        return answered("记好了");
    });

    const Json reply = run(fresh->_chat({{"text", "记住这个"}, {"session_id", "new"}}));

    EXPECT_EQ(reply["turn_id"], kStored + 1) << reply.dump();
    // The memory's 20,002 lies between the prompt's 20,001 and the answer's 20,003. The position
    // in the file is checked as well as the id, since both must follow the order of the requests.
    EXPECT_EQ(memoryId, kStored + 2);
    const Json turns = Json::parse(test::fileBytes(longStore.file("turns.json")).toStdString());
    ASSERT_EQ(turns.size(), size_t(kStored + 3));
    EXPECT_EQ(turns[kStored]["text"], "记住这个");
    EXPECT_EQ(turns[kStored + 1]["text"], "记下");
    EXPECT_EQ(turns[kStored + 2]["text"], "记好了");
}

TEST_F(ChatTurnTest, APromptThatCannotBeStoredFailsTheTurnAndNothingOfItIsKept) {
    backend->chatTurn().setAgentLoop([](QString, QString, TurnOrigin) { return answered("答复"); });
    // An ordinary turn first, so there is a file with two turns and one trace that the failing
    // write could damage.
    chat({{"text", "早先"}});
    const QByteArray before = test::fileBytes(store->file("turns.json"));
    Json reply;
    {
        // The limit holds for this block alone and is gone before the files are compared and the
        // last turn is stored.
        const test::FileSizeLimit full(1);
        // Sent through `dispatch`, so the failed write comes back as a reply with an error text
        // that can be checked.
        reply = dispatch("chat", {{"text", "写不下"}});
    }
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(qs(reply["error"]).startsWith("chat 执行失败：")) << reply.dump();
    EXPECT_TRUE(qs(reply["error"]).contains("写入文件失败")) << reply.dump();
    // The old file must be unchanged byte for byte, and the views must have dropped the refused
    // prompt too; otherwise readers would see a turn that the file does not hold.
    EXPECT_EQ(test::fileBytes(store->file("turns.json")), before);
    EXPECT_EQ(store->view("turns").size(), 2);
    EXPECT_EQ(store->view("work_traces").size(), 1);
    EXPECT_EQ(tokens(), QStringList{"答复"});  // the earlier turn's only

    // The next turn carries on from what the files hold.
    EXPECT_EQ(chat({{"text", "再来"}})["turn_id"], 3);
}

}  // namespace

namespace {

TEST_F(ChatTurnTest, ARemoteAnswersShellBlockRunsInTheRealShellRunner) {
    // The first answer asks for a command and the second is the model's reply to its output.
    // `$((1+2))` becomes 3 only when a shell has evaluated it, so "real-3" cannot be an echo of
    // the answer's text.
    server.respond(streamed({"看看 ```pva-shell\necho real-$((1+2)) && pwd\n```"}));
    server.respond(streamed({"完成"}));
    const Json reply = chat(remotePayload("q"));
    const QString root = backend->shellRunner().sandboxRoot();
    // The `pwd` line must give the sandbox root, which shows in which folder the command ran.
    EXPECT_TRUE(qs(reply["reply"]).contains("[真实 shell（exit 0）]\nreal-3\n" + root + "\n"))
        << reply.dump();
    EXPECT_TRUE(qs(reply["reply"]).endsWith("完成"));
}

TEST_F(ChatTurnTest, WithoutAModelTheBuiltinAgentLoopAnswersThroughDispatch) {
    // The payload names no model, address or key, so the turn falls to the built-in loop, which is
    // not replaced in this test. The result 14 also shows that multiplication goes before
    // addition; from left to right it would be 20.
    const Json payload = {{"text", "2 + 3 * 4"}, {"session_id", "s"}};
    const Json reply = run(backend->dispatch("agent_command", payload)).reply;
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["engine"], "builtin-agent-loop");
    EXPECT_TRUE(qs(reply["reply"]).startsWith("计算结果：`2 + 3 * 4` = **14**"));
    EXPECT_EQ(eventsOf("trajectory").size(), 1u);
}

}  // namespace
