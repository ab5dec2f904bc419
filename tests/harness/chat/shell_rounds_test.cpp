/*
 * Exercises the loop that runs the shell blocks in a model's answer and sends their output back
 * for another answer. A stub runner takes the place of the shell, so no command is executed: it
 * records the command and returns a canned result. The turn tests queue model answers on the local
 * server, send one turn, then compare the joined reply, the recorded commands, the events and the
 * request bodies. The small text helpers rebuild the expected wording character for character, so
 * a change of wording in the loop must be repeated here. A separate table test covers the
 * conversion of a raw shell result into a tool outcome.
 */
#include "harness/chat/shell_rounds.h"

#include "harness/chat/chat_fixture.h"

using namespace pavlune;
using pavlune::test::ChatFixture;
using pavlune::test::run;

namespace {

// Compared in full with the last user message of a follow-up request. The adjacent literals join
// into one string, so the breaks between them add no characters.
const char* kFollowUp =
    "以上是你刚才在沙箱里执行命令的真实输出。请据此继续完成任务并给出最终回答；如无必要，不要重复执行相同命令"
    "，也不要再输出 "
    "pva-shell 代码块。";

QString fence(const QString& command, const QString& tag = "pva-shell") {
    return "```" + tag + "\n" + command + "\n```";
}

// Holds only for a command that succeeds, because it repeats the stub's exit code 0 and its "out:"
// prefix. The failure text has no shell heading and is spelled out in its own test.
QString resultLine(const QString& command) {
    return "命令 `" + command + "` 的真实输出：\n[真实 shell（exit 0）]\nout:" + command + "\n";
}

QString block(const QString& lines) {
    return "\n\n【沙箱执行结果（真实）】\n" + lines + "\n";
}

class ShellRoundsTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // Installed before a turn is sent, so the loop reaches this lambda instead of a real
        // shell. It captures the fixture to append to commands, which therefore shows the order of
        // execution as well as the count.
        backend->chatTurn().setShellRunner([this](QString command, QString cwd) -> QCoro::Task<Json> {
            commands << command;
            EXPECT_EQ(cwd, ".");
            // The command's own text picks the outcome: "fail now" gives exit code 1 with empty
            // output, while "echo a" succeeds with "out:echo a".
            if (command.startsWith("fail")) {
                co_return Json{{"ok", false}, {"stdout", ""},    {"error", "exit 1"}, {"exit_code", 1},
                               {"cwd", "."},  {"cube", "shell"}, {"real", true}};
            }
            co_return Json{{"ok", true},  {"stdout", u8("out:" + command)},
                           {"error", ""}, {"exit_code", 0},
                           {"cwd", "."},  {"cube", "shell"},
                           {"real", true}};
        });
    }

    // One queued answer also serves later requests: the round limit test calls this once and gets
    // the same answer four times.
    void answerWith(const QString& text) { server.respond(streamed({text})); }

    QStringList commands;
};

TEST_F(ShellRoundsTest, AnAnswerWithoutBlocksIsFinalAsItCame) {
    // A fence with another language tag is plain text to the loop, so the answer comes back
    // unchanged after a single request.
    answerWith("纯文本 ```python\nprint(1)\n```");
    const Json reply = chat(remotePayload("q"));
    EXPECT_EQ(reply["reply"], "纯文本 ```python\nprint(1)\n```");
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_TRUE(eventsOf("chat_status").empty());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ShellRoundsTest, BlocksRunInOrderAndTheirResultsGoBackToTheModel) {
    // The tag is matched without regard to case, so "PVA-Shell" runs, but a further word after it,
    // as in "pva-shell python", keeps the third block from running.
    const QString main = "先看看 " + fence("echo a") + " 再 " + fence("ls", "PVA-Shell") + " 不跑 " +
                         fence("x", "pva-shell python");
    server.respond(streamed({main}));
    server.respond(streamed({"完成"}));
    Json payload = remotePayload("q");
    payload["messages"] = {{{"role", "user"}, {"content", "q0"}}, {{"role", "assistant"}, {"content", "a0"}}};
    payload["session_id"] = "s";
    const Json reply = chat(payload);

    // Both commands came from one answer, so their results share a single block under one heading.
    const QString results = block(resultLine("echo a") + resultLine("ls"));
    EXPECT_EQ(commands, (QStringList{"echo a", "ls"}));
    EXPECT_EQ(qs(reply["reply"]), main + results + "完成");
    EXPECT_EQ(reply["engine"], "openai-compatible:m1");

    // Two "shell" statuses, then one results block, then the follow-up's delta.
    std::vector<std::string> order;
    // Flattens an event to its topic plus its phase, or its token when it has no phase, so that
    // the order can be compared as plain strings.
    for (const Json& e : events)
        order.push_back(e["topic"].get<std::string>() + ":" + e.value("phase", e.value("token", "")));
    // Must stop the test on a mismatch, since the fixed indexes below would otherwise read past
    // the end.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[1], "chat_status:shell");
    EXPECT_EQ(order[2], "chat_status:shell");
    EXPECT_EQ(order[3], u8("stream_token:" + results));
    EXPECT_EQ(order[4], "stream_token:完成");
    // Comparing the dumped text checks the order of the keys too, not only their values.
    EXPECT_EQ(events[1].dump(),
              R"({"topic":"chat_status","phase":"shell","command":"echo a","session_id":"s"})");

    ASSERT_EQ(server.requests().size(), 2);
    const Json followUp = requestBody(1);
    // The first answer and its results travel as one assistant message, followed by the fixed
    // instruction as a user message. The prompt "q" does not appear, because the payload brought
    // its own messages.
    EXPECT_EQ(followUp["messages"].dump(),
              Json::array({{{"role", "system"}, {"content", "S"}},
                           {{"role", "user"}, {"content", "q0"}},
                           {{"role", "assistant"}, {"content", "a0"}},
                           {{"role", "assistant"}, {"content", u8(main + results)}},
                           {{"role", "user"}, {"content", kFollowUp}}})
                  .dump());
}

TEST_F(ShellRoundsTest, EmptyBlocksEndTheRoundsAtOnce) {
    // A block holding only blanks has no command to run, so no follow-up is sent and the fence
    // stays in the reply.
    answerWith(fence("   "));
    EXPECT_EQ(chat(remotePayload("q"))["reply"], u8(fence("   ")));
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ShellRoundsTest, ALongCommandIsCutInTheEventOnly) {
    // 5 characters plus 295 make 300. The status event carries the first 200, while the reply
    // quotes the whole command.
    const QString command = "echo " + QString(295, 'z');
    server.respond(streamed({fence(command)}));
    server.respond(streamed({"好"}));
    const Json reply = chat(remotePayload("q"));
    EXPECT_EQ(qs(eventsOf("chat_status")[0]["command"]), command.left(200));
    EXPECT_TRUE(qs(reply["reply"]).contains("命令 `" + command + "` 的真实输出"));
}

TEST_F(ShellRoundsTest, AtMostThreeRounds) {
    answerWith("again " + fence("echo n"));  // every call answers with a new block
    const Json reply = chat(remotePayload("q"));
    EXPECT_EQ(commands.size(), 3);
    ASSERT_EQ(server.requests().size(), 4);  // the main call and three follow-ups
    const QString r = "again " + fence("echo n");
    const QString results = block(resultLine("echo n"));
    // Three rounds add their results; the fourth answer also holds a block, but the limit is
    // reached, so it ends the reply without being run.
    EXPECT_EQ(qs(reply["reply"]), r + results + r + results + r + results + r);

    // The second follow-up carries both earlier rounds.
    const Json messages = requestBody(2)["messages"];
    // One opening message plus two pairs of answer and instruction make five.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[1]["content"], u8(r + results));
    EXPECT_EQ(messages[2]["content"], kFollowUp);
    EXPECT_EQ(messages[3]["content"], u8(r + results));
    EXPECT_EQ(messages[4]["content"], kFollowUp);
}

TEST_F(ShellRoundsTest, AFailedCommandAndAFailedFollowUpAreTold) {
    server.respond(streamed({fence("fail now")}));
    server.respond(500, "down");
    const Json reply = chat(remotePayload("q"));
    const QString results = block("命令 `fail now` 的真实输出：\n执行失败：exit 1\n");
    // What was already gathered is kept when the second request fails: the first answer and its
    // results stay, and the error is appended in place of a second answer.
    EXPECT_EQ(qs(reply["reply"]), fence("fail now") + results + "（工具结果回灌后推理失败：HTTP 500：down）");
    EXPECT_EQ(server.requests().size(), 2);
}

// Output counts for more than the exit code: a failed command that printed "partial" still gives
// an outcome with ok true and an empty error. Only a failure without output is reported as an
// error, with a default text when the result names none. The "real" flag chooses between the shell
// heading with its exit code and the heading of the built-in interpreter.
TEST(ShellToolOutcome, TellsTheShellResultAsTheToolDoes) {
    struct Case {
        Json result;
        Json outcome;
    };
    // One character above the limit of 6000, the smallest size that is cut and gets the truncation
    // note.
    const std::string big(6001, 'b');
    const Case cases[] = {
        {{{"ok", true}, {"stdout", ""}, {"exit_code", 0}, {"real", true}},
         {{"ok", true}, {"content", "[真实 shell（exit 0）]\n(无输出)"}, {"error", ""}}},
        {{{"ok", false}, {"stdout", "partial"}, {"error", "exit 2"}, {"exit_code", 2}, {"real", true}},
         {{"ok", true}, {"content", "[真实 shell（exit 2）]\npartial"}, {"error", ""}}},
        {{{"ok", true}, {"stdout", "mini"}, {"cube", "shell"}},
         {{"ok", true}, {"content", "[内置解释器]\nmini"}, {"error", ""}}},
        {{{"ok", true}, {"stdout", big}, {"exit_code", 0}, {"real", true}},
         {{"ok", true},
          {"content", "[真实 shell（exit 0）]\n" + big.substr(0, 6000) + "\n…（输出已截断）"},
          {"error", ""}}},
        {{{"ok", false}, {"stdout", ""}, {"error", "boom"}},
         {{"ok", false}, {"content", ""}, {"error", "boom"}}},
        {{{"ok", false}}, {{"ok", false}, {"content", ""}, {"error", "shell 执行失败"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShellRounds::toolOutcome(c.result).dump(), c.outcome.dump()) << c.result.dump();
}

TEST_F(ShellRoundsTest, AnInboundMessageTurnNeverRunsAShellBlock) {
    answerWith("试试 " + fence("rm -rf ~"));
    const Json registry = {
        {"selected_id", "cloud:1"},
        {"cloud",
         {{{"id", "cloud:1"}, {"api_base", u8(server.url("/v1"))}, {"api_key", "k"}, {"model_id", "m1"}}}}};
    // The inbound call takes only a text, so the model must come from the registry; the selected
    // entry points at the local server and has to be stored before the call.
    store->writeJsonNow("model_registry.json", registry);
    const QString answer = run(backend->_imInfer("帮我清理"));
    EXPECT_EQ(answer, "试试 " + fence("rm -rf ~"));
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(eventsOf("chat_status").empty());
    EXPECT_EQ(store->readRecordsNow("turns")[0]["session_id"], "im_gateway");
}

}  // namespace
