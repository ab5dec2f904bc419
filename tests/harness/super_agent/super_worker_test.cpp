// Workers driving the real chat turn against a scripted OpenAI-compatible server on loopback.
#include "super_agent_fixture.h"
#include "support/llama_server.h"

using namespace pavlune;
using namespace pavlune::test;
using pavlune::test::LlamaServer;

namespace {

using SuperWorkerTest = SuperAgentFixture;

// The engine label a ticket and its history lines carry when the scripted server has answered. A
// failed call leaves another label, so this one also shows that the reply came from the server.
const std::string kEngine = "openai-compatible:scripted";

// Turns a JSON array of strings into a list, so that length, order and contents are compared in
// one expectation.
QStringList texts(const Json& list) {
    QStringList all;
    for (const Json& item : list)
        all << qs(item);
    return all;
}

// The script holds four replies: three for the steps and one for the review that follows them. The
// mandate sets only a scope, so the limit of 3 steps is the default one.
TEST_F(SuperWorkerTest, RunsEveryStepThenReviewsAndEndsDone) {
    ai.script({"第一步", "第二步", "第三步", R"(结论 {"goal_match": true, "drift": false})"});
    const Json created = act("create_direct", {{"goal", "整理需求"}, {"mandate", {{"scope", "需求文档"}}}});
    ASSERT_EQ(created["ok"], true);
    const QString id = qs(created["id"]);
    ASSERT_TRUE(idle());
    const Json ticket = ticketOf(id);
    EXPECT_EQ(ticket["status"], "done");
    EXPECT_EQ(ticket["steps"], 3);
    EXPECT_EQ(ticket["engine"], kEngine);
    EXPECT_EQ(ticket["result"], "第三步");
    // The goal line comes first, then one line per step with its number and engine: 1 + 3 = 4
    // lines. The review adds no line here because its verdict is ok.
    EXPECT_EQ(texts(ticket["history"]), (QStringList{"[快捷建任务·manual] 整理需求",
                                                     "[step 1·openai-compatible:scripted] 第一步",
                                                     "[step 2·openai-compatible:scripted] 第二步",
                                                     "[step 3·openai-compatible:scripted] 第三步"}));
    ASSERT_EQ(ticket["reviews"].size(), 1u);
    const Json review = ticket["reviews"][0];
    EXPECT_EQ(review["automatic"], true);
    EXPECT_EQ(review["verdict"], "ok");
    EXPECT_EQ(review["step"], 3);
    // The review's reply had a word in front of the object. Only the object is kept, with its keys
    // in the order they were sent.
    EXPECT_EQ(review["detail"].dump(), R"({"goal_match":true,"drift":false})");

    // Each step's prompt carries the mandate and the history so far; the review its own lines. (The
    // chat turn sends its prompt without the last line break.)
    const QStringList sent = ai.userTexts();
    // Three steps and one review make four requests; a fifth would mean that the worker ran past
    // its step limit.
    ASSERT_EQ(sent.size(), 4);
    const QString worker = "worker-" + id;
    // The first prompt shows a history of just the goal line, and names a session made from the
    // ticket's id.
    EXPECT_EQ(sent[0], "你是 Dedad Azoru 的 Worker，处理一个隔离工单。\n"
                       "授权范围（Mandate，不可扩张）：需求文档（不可自我扩张），最多 3 步，允许工具 chat。\n"
                       "请针对目标给出本步真实的分析/处理结果；不要声称已完成未做的事。\n"
                       "--- 工单上下文（独立 session " + worker + "）---\n"
                       "[快捷建任务·manual] 整理需求\n"
                       "--- 第 1 步 ---");
    // The prompt of step 3 ends with the reply to step 2, which shows that each reply is in the
    // history before the next prompt is built.
    EXPECT_TRUE(sent[2].endsWith("[step 2·openai-compatible:scripted] 第二步\n--- 第 3 步 ---")) << sent[2].toStdString();
    EXPECT_TRUE(sent[3].startsWith("你是 Dedad Azoru 的阶段复盘器，只输出一个 JSON 对象，不要解释。\n目标：整理需求\n"
                                   "授权范围：需求文档（不可自我扩张）\n已执行 3 步，最近结果：第三步\n"));

    // The order matters: the review comes after the last step and before the worker's end, so a
    // ticket is not reported as ended while its review is still open.
    EXPECT_EQ(topics(), (QStringList{"super.agent.init", "super.ticket.created_direct", "super.worker.start",
                                   "super.worker.step", "super.worker.step", "super.worker.step",
                                   "super.ticket.review", "super.worker.end"}));
    // The same eight events are also in the stored records: init, created, start, three steps,
    // review and end.
    EXPECT_EQ(store->readRecordsNow("super_events").size(), 8u);
}

// Repeated replies: the first repeat stalls the ticket with one re-plan, the second fails it.
TEST_F(SuperWorkerTest, TheWatchdogReplansOnceThenFails) {
    // One run: the replies the server gives in turn, and the status and step count the ticket must
    // end with.
    struct Case {
        QStringList replies;
        const char* status;
        qint64 steps;
    };
    // With A, A, A the second reply repeats the first and causes the re-plan; the third repeats
    // again and fails the ticket at step 3. With A, A, B the third reply differs, yet the run has
    // used up its 3 steps and stays stalled instead of done. Blank replies do not count as
    // repeats; the fourth one is there for the review after three steps.
    const Case cases[] = {
        {{"A", "A", "A"}, "failed", 3},
        {{"A", "A", "B"}, "stalled", 3},
        {{"  ", "  ", "  ", "  "}, "done", 3},
    };
    // The runs share one coordinator, so each ticket is looked up by the id its own creation
    // returned.
    for (const Case& c : cases) {
        ai.script(c.replies);
        const QString id = qs(act("create_direct", {{"goal", "g"}})["id"]);
        ASSERT_TRUE(idle());
        const Json ticket = ticketOf(id);
        const std::string context = c.replies.join(',').toStdString();
        EXPECT_EQ(ticket["status"], c.status) << context;
        EXPECT_EQ(ticket["steps"], c.steps) << context;
        const QStringList notes = texts(ticket["watchdog_notes"]);
        const QStringList history = texts(ticket["history"]);
        // Blank replies leave no watchdog note, so this case has to leave the loop before notes[0]
        // is read below.
        if (c.replies[0].trimmed().isEmpty()) {
            EXPECT_TRUE(notes.isEmpty()) << context;
            EXPECT_EQ(ticket["replanned"], false);
            continue;
        }
        EXPECT_EQ(ticket["replanned"], true) << context;
        EXPECT_TRUE(notes[0].endsWith(" 触发：重复输出")) << context;
        // Index 3 follows from the order of events: goal line, step 1, step 2, then the re-plan
        // line. The worker adds it as soon as step 2 repeats step 1, so that the prompt of step 3
        // can show it.
        EXPECT_EQ(history[3], "[Watchdog re-plan] 检测到重复输出，请换一种思路重新分析目标，给出与上一轮不同的结果。");
        // Both sides are truth values: the closing note must be there for a failed ticket and
        // missing for a stalled one. The std::string makes the comparison go by text, not by
        // pointer.
        EXPECT_EQ(notes.last() == "已尝试 re-plan 仍无进展，如实标记 failed", c.status == std::string("failed"));
        // A stalled or failed run gets no automatic review.
        EXPECT_TRUE(ticket["reviews"].empty()) << context;
    }
}

// Two steps are allowed, so the third reply goes to the review. It says only that the goal is not
// matched and has no drift key, and that alone is enough for the verdict drift.
TEST_F(SuperWorkerTest, AReviewThatFindsDriftReplansTheTicket) {
    ai.script({"甲", "乙", R"({"goal_match": false})"});
    const QString id = qs(act("create_direct", {{"goal", "g"}, {"mandate", {{"max_steps", 2}}}})["id"]);
    ASSERT_TRUE(idle());
    const Json ticket = ticketOf(id);
    EXPECT_EQ(ticket["status"], "stalled");
    EXPECT_EQ(ticket["replanned"], true);
    EXPECT_EQ(ticket["reviews"][0]["verdict"], "drift");
    // Drift leads to the same re-plan line as a repeated reply, only with another cause in it. It
    // is the last line, so no step ran after the review.
    EXPECT_EQ(ticket["history"].back(), "[Watchdog re-plan] 检测到阶段复盘判定目标偏离，请换一种思路重新分析目标，给出与上一轮不同的结果。");
    // A review on demand of a ticket already re-planned leaves its status.
    ai.respond(ScriptedOpenAiServer::wholeText(R"({"drift": true})"));
    // This review finds drift as well, but the ticket has had its one re-plan. The reply marks it
    // as not automatic and reports the status the ticket is left with.
    const Json again = act("review", {{"id", u8(id)}});
    EXPECT_EQ(again["review"]["automatic"], false);
    EXPECT_EQ(again["ticket_status"], "stalled");
    EXPECT_EQ(act("reviews")["reviews"][0]["ticket"], u8(id));
}

// Each run uses its own mandate, and afterwards the chat turn itself is replaced by one that
// throws.
TEST_F(SuperWorkerTest, TheMandateAndFailedCallsEndTheRunEarly) {
    // One run: the mandate, the server's answer and what the ticket must show. No answer means
    // that the server must not be asked at all.
    struct Case {
        Json mandate;
        std::optional<HttpAnswer> answer;
        const char* status;
        qint64 steps;
        const char* note;  // the first watchdog note, "" for none
        const char* engine;
    };
    // The first mandate allows only the tool web, so the run is refused before its first step: 0
    // steps, no engine and no request. The other two allow one step, which is counted whether the
    // model answers or fails; only the engine tells them apart.
    const Case cases[] = {
        {{{"allowed_tools", {"web"}}}, std::nullopt, "failed", 0, "Mandate 拒绝：chat 不在允许工具内", ""},
        {{{"max_steps", 1}}, ScriptedOpenAiServer::streamedText("一步"), "done", 1, "", "openai-compatible:scripted"},
        // A failed model call is the step's reply, not a failure of the ticket.
        {{{"max_steps", 1}}, ScriptedOpenAiServer::failure(500), "done", 1, "", "remote-failed"},
    };
    for (const Case& c : cases) {
        if (c.answer)
            ai.respond(*c.answer);
        // The server's request list grows over the cases, so a call is recognised by growth from
        // here and not by a fixed count.
        const qsizetype before = ai.requests().size();
        const QString id = qs(act("create_direct", {{"goal", "g"}, {"mandate", c.mandate}})["id"]);
        ASSERT_TRUE(idle());
        const Json ticket = ticketOf(id);
        EXPECT_EQ(ticket["status"], c.status) << c.mandate.dump();
        EXPECT_EQ(ticket["steps"], c.steps) << c.mandate.dump();
        EXPECT_EQ(ticket["engine"], c.engine) << c.mandate.dump();
        EXPECT_EQ(ai.requests().size() > before, c.answer.has_value()) << c.mandate.dump();
        // A ticket without notes is read as an empty text, since element 0 of an empty array must
        // not be touched. The std::string on one side makes this a comparison of contents.
        EXPECT_EQ(ticket["watchdog_notes"].empty() ? "" : ticket["watchdog_notes"][0].get<std::string>(), c.note);
        // No review follows in these cases, not even where a single step ended done.
        EXPECT_TRUE(ticket["reviews"].empty());
    }
    // A chat turn that throws fails the ticket with its text.
    chat = [](Json) -> QCoro::Task<Json> { throw std::runtime_error("连接中断"); };
    // The replacement contains no co_await or co_return, so it is a plain function that throws
    // while being called, before there is a task to wait for. The exception must still end in the
    // ticket and not escape from the worker.
    const QString id = qs(act("create_direct", {{"goal", "g"}})["id"]);
    ASSERT_TRUE(idle());
    EXPECT_EQ(ticketOf(id)["status"], "failed");
    EXPECT_EQ(ticketOf(id)["watchdog_notes"][0], "推理异常：连接中断");
}

// A stop or pause that arrives while a step's call runs ends the run at the next step, and wins
// over the watchdog when that step's reply repeats the one before.
TEST_F(SuperWorkerTest, AStopOrPauseDuringAStepWins) {
    // Both actions go through the same race; they differ only in the status the ticket ends with.
    for (const char* action : {"stop", "pause"}) {
        // Two equal replies are needed: without the stop or pause, step 2 would set off the
        // watchdog and its re-plan.
        ai.script({"同样", "同样"});
        int calls = 0;
        QString id;
        // The id is captured by reference because it is known only once create_direct has
        // answered; the hook first reads it in the second call. The hook refers to locals of this
        // iteration, so idle() has to confirm the end of the run before they go out of scope.
        chat = [this, &calls, &id, action](Json payload) {
            // At the second call step 1 is recorded and step 2 has begun but has no reply, which
            // is the moment under test.
            if (++calls == 2)
                agent->handle(action, {{"id", u8(id)}});  // runs to its first wait before the call goes out
            return backend->_chat(ai.withAddress(std::move(payload)));
        };
        id = qs(act("create_direct", {{"goal", "g"}})["id"]);
        ASSERT_TRUE(idle());
        const Json ticket = ticketOf(id);
        const std::string expected = std::string(action) == "stop" ? "stopped" : "paused";
        EXPECT_EQ(ticket["status"], expected);
        EXPECT_EQ(ticket["steps"], 2) << "the running step is still recorded";
        EXPECT_EQ(ticket["replanned"], false);
        EXPECT_TRUE(ticket["watchdog_notes"].empty()) << ticket["watchdog_notes"].dump();
        // The default limit would allow a third step, so two calls show that the run ended at the
        // action and not at the limit.
        EXPECT_EQ(calls, 2);
    }
}

TEST_F(SuperWorkerTest, HistoryPastEighteenLinesIsArchived) {
    Json history = Json::array({"[快捷建任务·manual] 目标"});
    history.push_back(u8(QString(300, QChar(u'长'))));
    for (int i = 2; i < 18; ++i)
        history.push_back(u8("line " + QString::number(i)));
    // 4993 characters, already more than the 4000 that are kept, so adding the archived lines must
    // drop text from the front.
    const QString summary = QString(4990, 'x') + "END";
    // The ticket comes with an older spill ref, 7, so the test can see that a new ref is appended
    // and the old one stays.
    seed(Json::object(), Json::array({storedTicket("t-long", "queued",
                                                    {{"history", history},
                                                     {"context_summary", u8(summary)},
                                                     {"spill_refs", {7}},
                                                     {"mandate", {{"scope", "s"}, {"max_steps", 1}}}})}));
    ai.script({"新的一步"});
    act("queue");
    ASSERT_TRUE(idle());
    const Json ticket = ticketOf("t-long");
    ASSERT_EQ(ticket["history"].size(), 14u);
    EXPECT_EQ(ticket["history"][0], "line 5");
    EXPECT_EQ(ticket["history"].back(), "[step 1·" + kEngine + "] 新的一步");
    const QString kept = qs(ticket["context_summary"]);
    EXPECT_EQ(kept.size(), 4000);
    // Each archived line gets a bullet and its own line break. The one of 300 characters is cut to
    // 180 and marked with an ellipsis; the short ones are kept whole.
    EXPECT_TRUE(kept.endsWith("· [快捷建任务·manual] 目标\n· " + QString(180, QChar(u'长')) + "…\n· line 2\n· line 3\n· line 4\n"));
    ASSERT_EQ(ticket["spill_refs"].size(), 2u);
    // The ref is the sequence number of the event that logged the archiving, which leads from the
    // ticket to the event log. The loop below looks for exactly that event.
    const qint64 ref = ticket["spill_refs"][1];
    EXPECT_EQ(ticket["watchdog_notes"].back(), "上下文归档：5 条历史转入 Spill（ref #" + std::to_string(ref) + "）");
    bool logged = false;
    const Json events = act("events")["events"];
    for (const Json& event : events)
        logged = logged || (event["seq"] == ref && event["topic"] == "super.context.spill" && event["spilled"] == 5);
    EXPECT_TRUE(logged);

    // The step's prompt showed the last 1600 characters of the summary and the last 12 lines.
    const QString prompt = ai.userTexts().at(0);
    // Only ref 7 is named, because this prompt was built before the step's own line caused the new
    // archiving.
    EXPECT_TRUE(prompt.contains("【已归档历史摘要 · Spill refs 7】\n" + summary.right(1600) + "\n"));
    EXPECT_FALSE(prompt.contains("line 5\n"));
    EXPECT_TRUE(prompt.contains("line 6\nline 7\n"));
    EXPECT_TRUE(prompt.endsWith("line 17\n--- 第 1 步 ---"));
}

// One ticket end to end against llama-server with the tiny model: its text is random, so only the
// engine, the steps and the records are checked.
TEST_F(SuperWorkerTest, ARealModelServerRunsATicketEndToEnd) {
    // The test needs a local llama-server; where none is configured it is skipped and does not
    // fail.
    if (LlamaServer::llamaDir().isEmpty())
        GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
    LlamaServer llama;
    // An empty text means that the server is running; otherwise the text gives the reason.
    const QString failure = llama.start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    const QString base = llama.apiBase();
    // Sends the real chat turn to the local server by overwriting address, key and model in the
    // payload. The limit of 32 tokens keeps the replies of random text short.
    chat = [this, base](Json payload) {
        payload["api_base"] = u8(base);
        payload["api_key"] = "local-key";
        payload["model"] = "tiny";
        payload["max_tokens"] = 32;
        payload["system"] = "简短回答。";
        return backend->_chat(std::move(payload));
    };
    const QString id = qs(act("create_direct", {{"goal", "列出三个要点"}, {"mandate", {{"max_steps", 2}}}})["id"]);
    ASSERT_TRUE(idle(std::chrono::seconds(120))) << llama.log().toStdString();
    const Json ticket = ticketOf(id);
    EXPECT_EQ(ticket["engine"], "openai-compatible:tiny");
    EXPECT_EQ(ticket["steps"], 2);
    // Random text may repeat once, or the review may report drift; either leaves the ticket
    // stalled. Failing by repetition would need a second repeat, hence a third step, and only two
    // are allowed.
    EXPECT_TRUE(ticket["status"] == "done" || ticket["status"] == "stalled") << ticket.dump();
    EXPECT_TRUE(qs(ticket["history"][1]).startsWith("[step 1·openai-compatible:tiny] "));
    EXPECT_TRUE(qs(ticket["history"][2]).startsWith("[step 2·openai-compatible:tiny] "));
    // A stalled run may have a review, if drift stalled it, or none, if a repeat did. The count is
    // therefore certain only for done.
    if (ticket["status"] == "done") {
        ASSERT_EQ(ticket["reviews"].size(), 1u);
        EXPECT_EQ(ticket["reviews"][0]["engine"], "openai-compatible:tiny");
    }
    const Json stored = store->readRecordsNow("super_tickets");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["steps"], 2);
}

}  // namespace
