// Admission of injected events: the rules, observe mode, the model's verdict and what the decision
// leads to, with the real chat turn against a scripted OpenAI-compatible server on loopback.
#include <optional>
#include <stdexcept>

#include "super_agent_fixture.h"
#include "support/llama_server.h"

using namespace pavlune;
using namespace pavlune::test;
using pavlune::test::LlamaServer;

namespace {

// routeChat compares this opening with the payload's text to tell an admission question from a
// worker step. It has to stay a prefix of the prompt stage 2 sends, whose full wording the verdict
// table below checks; if the two part, admission calls land in `held` and the injects wait for an
// answer.
const QString kAdmissionPrompt = "你是 Dedad Azoru 的准入过滤器。";

// Adds one switchable route for model calls to the shared fixture. Tests that need both stages
// call routeChat first and then inject events; the last three tests bypass it, either by setting
// `chat` themselves or by going through the backend's dispatch.
class SuperAdmissionTest : public SuperAgentFixture {
protected:
    // Where stage 2's calls go; worker steps always wait in `held`.
    enum class Model { scripted, builtin };

    // The lambda has no co_await, so it is a plain function that hands back the callee's task. The
    // choice of route and the count therefore happen at the call, with the value `model` has at
    // that moment, not when the answer arrives.
    void routeChat() {
        chat = [this](Json payload) -> QCoro::Task<Json> {
            if (!textAt(payload, "text").startsWith(kAdmissionPrompt))
                return held.answer(std::move(payload));
            // Counted before the route is chosen, so a call to the builtin loop counts as well.
            // That makes a count of zero proof that stage 2 never asked at all.
            ++admissionCalls;
            if (model == Model::builtin)
                return backend->_chat(std::move(payload));
            // The address sends the call to the scripted server. Without it the same backend call
            // ends in the builtin loop, which stage 2 does not accept as a real engine; the branch
            // above uses exactly that.
            return backend->_chat(ai.withAddress(std::move(payload)));
        };
    }

    // Returns just the decision part of the reply. A refused event answers with an error instead,
    // so the tests of refusals call act directly.
    Json inject(const Json& args) { return act("inject", args)["decision"]; }

    Model model = Model::scripted;
    // Raised only by the lambda of routeChat; a test that sets its own `chat` leaves it at zero.
    int admissionCalls = 0;
};

// Stage 1's rules in their order, under the default rules and then under changed ones; every event
// that passes them is only recorded while observe mode is on, without a model call.
TEST_F(SuperAdmissionTest, TheRulesDropInTheirOrderAndObserveModeOnlyRecords) {
    routeChat();
    struct Case {
        Json args;
        const char* rule;  // "" when stage 1 passes
        Json rules = nullptr;  // set before this event when not null
    };
    const Json allowBug = {{"allow_keywords", {"bug"}}};
    // The rows share one agent, so their order matters. "Fix Bug" has to precede " fix bug " for
    // the duplicate, which shows that case and outer spaces do not count. "ok  " has four
    // characters but two once trimmed, below the default 4, and its repeat is still too_short
    // because length is judged before duplicates. A min_length of 2.9 works as 2: "ab" passes and
    // "x" does not.
    const Case cases[] = {
        {{{"text", "ok  "}}, "too_short"},
        {{{"text", "fix the login bug"}, {"source", "manual"}}, ""},
        {{{"text", "Fix Bug"}, {"thread", "t"}}, ""},
        {{{"text", " fix bug "}, {"thread", "t"}}, "duplicate"},
        {{{"text", "ok  "}}, "too_short"},
        {{{"text", "今天有拼团活动"}}, "deny_keyword:拼团"},
        {{{"text", "SPAM offer"}}, "deny_keyword:spam"},
        {{{"text", "build failed on main"}, {"source", "github"}}, "source_not_allowed:github"},
        {{{"text", "no source at all"}, {"source", ""}}, "source_not_allowed:"},
        {{{"text", "Bug in parser"}}, "", allowBug},
        {{{"text", "hello world"}}, "no_allow_keyword"},
        // A min_length of another kind counts as the default 4.
        {{{"text", "abc"}}, "too_short", {{"min_length", "2"}}},
        {{{"text", "abcd"}}, ""},
        {{{"text", "ab"}}, "", {{"min_length", 2.9}}},
        {{{"text", "x"}}, "too_short"},
        // An empty keyword is contained in every text.
        {{{"text", "anything goes"}}, "deny_keyword:", {{"deny_keywords", {""}}, {"min_length", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Rules stay in force for the rows after the one that sets them: "hello world" fails under
        // the allow list set a row earlier. A new set replaces the old one whole, so "abcd" passes
        // later without containing "bug".
        if (!c.rules.is_null())
            act("set_policy", {{"rules", c.rules}});
        const Json decision = inject(c.args);
        const bool passes = std::string(c.rule).empty();
        if (passes) {
            EXPECT_EQ(decision["stage1"], "pass");
            EXPECT_EQ(decision["stage1_rule"], "rules_ok");
            // "skipped" means observe mode stopped a passing event before the model, while
            // "ignored" below means stage 1 had already dropped it. The two words keep the cases
            // apart in the record.
            EXPECT_EQ(decision["stage2"], "skipped");
            EXPECT_EQ(decision["stage2_reason"], "observe 模式：仅记录，不派发");
            EXPECT_EQ(decision["decision"], "observe_only");
        } else {
            EXPECT_EQ(decision["stage1"], "drop");
            EXPECT_EQ(decision["stage1_rule"], c.rule);
            EXPECT_EQ(decision["stage2"], "ignored");
            EXPECT_EQ(decision["stage2_reason"], "");
            EXPECT_EQ(decision["decision"], "ignore");
        }
        EXPECT_EQ(decision["ticket_id"], "");
    }
    EXPECT_EQ(admissionCalls, 0);
    // `held` receives whatever is not an admission question, so an empty list shows that no worker
    // step was asked for either.
    EXPECT_EQ(held.prompts.size(), 0);
    EXPECT_EQ(act("describe")["decisions"], std::size(cases));
    EXPECT_EQ(act("describe")["tickets"], 0);

    // Every event was recorded first, a dropped one too, and its source counted.
    EXPECT_EQ(act("describe")["triggers"], std::size(cases));
    // The agent's own counts are right as soon as the call returns, but the records may reach the
    // store later, so the stored ones are waited for.
    ASSERT_TRUE(spinUntil([&] { return store->readRecordsNow("super_triggers").size() == std::size(cases); }));
    Json github;
    const Json sources = act("sources")["sources"];
    for (const Json& source : sources) {
        if (source["id"] == "github")
            github = source;
    }
    // The one github event was dropped as source_not_allowed, yet it counts as received and moves
    // the read position: counting comes before judging.
    EXPECT_EQ(github["received"], 1);
    EXPECT_EQ(github["read_position"], 1);
}

// Checks the defaults by what is recorded, not by the decision. Blank or absent text is refused
// before anything is recorded, so the trigger count stays at zero. A null source counts as absent
// and becomes "manual", unlike the empty string, which the rules test sees dropped as a source of
// its own.
TEST_F(SuperAdmissionTest, InjectReadsItsArgumentsWithTheirDefaults) {
    routeChat();
    EXPECT_EQ(act("inject", {{"text", "   "}})["error"], "事件内容为空");
    EXPECT_EQ(act("inject", Json::object())["error"], "事件内容为空");
    EXPECT_EQ(act("describe")["triggers"], 0);

    inject({{"text", "  first event  "}, {"thread", " t1 "}, {"meta", {{"k", 1}}}});
    inject({{"text", "second event"}, {"source", nullptr}, {"kind", "mail"}, {"author", "ann"}, {"meta", "x"}});
    const Json triggers = act("triggers")["triggers"];
    // The trigger list runs newest first, so the first event is at index 1. The router context
    // further down runs the other way, oldest first.
    ASSERT_EQ(triggers.size(), 2u);
    const Json first = triggers[1];
    EXPECT_EQ(first["text"], "first event");
    EXPECT_EQ(first["source"], "manual");
    EXPECT_EQ(first["kind"], "message");
    EXPECT_EQ(first["author"], "user");
    // Text is trimmed but the thread is kept as given, spaces included.
    EXPECT_EQ(first["thread"], " t1 ");
    EXPECT_EQ(first["meta"].dump(), R"({"k":1})");
    EXPECT_TRUE(qs(first["id"]).startsWith("trg-"));
    EXPECT_EQ(triggers[0]["kind"], "mail");
    EXPECT_EQ(triggers[0]["author"], "ann");
    // A meta that is not an object is recorded as an empty one.
    EXPECT_EQ(triggers[0]["meta"].dump(), "{}");

    const Json context = act("router_context")["context"];
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(context[0], "[" + first["ts"].get<std::string>() + "] manual/message from user: first event");
}

// Of two equal events admitted together the later is the duplicate, though both are recorded before
// either is judged.
TEST_F(SuperAdmissionTest, OfTwoEqualEventsAdmittedTogetherTheLaterIsADuplicate) {
    routeChat();
    act("describe");
    const Json args = {{"action", "inject"}, {"text", "fix the login bug"}, {"thread", "t"}};
    // Both calls are made before either is waited for; inject would finish the first before the
    // second began. QCoro tasks start running at the call, which is how both events can already be
    // recorded when describe is asked.
    QCoro::Task<Json> first = agent->handle("inject", args);
    QCoro::Task<Json> second = agent->handle("inject", args);
    EXPECT_EQ(act("describe")["triggers"], 2) << "both recorded before either was judged";
    const Json decisions[] = {run(std::move(first))["decision"], run(std::move(second))["decision"]};
    // The first event must not be dropped because of the second, although both are in the record
    // by the time it is judged. The duplicate check therefore has to look at earlier events only.
    EXPECT_EQ(decisions[0]["decision"], "observe_only");
    EXPECT_EQ(decisions[1]["stage1_rule"], "duplicate");
}

// The router context keeps the newest 200 lines; triggers, their keys and the counters survive a
// restart, so an event dropped before it is a duplicate after it.
TEST_F(SuperAdmissionTest, RecordsSurviveARestartAndTheContextKeepsTwoHundredLines) {
    routeChat();
    for (int i = 0; i < 201; ++i)
        inject({{"text", u8("event number " + QString::number(i))}, {"source", "im"}});
    // A deny keyword drops this event, yet it takes the last line of the context. With it 202
    // events are recorded, so the newest 200 begin at "event number 2", the numbers 0 and 1 having
    // fallen out.
    inject({{"text", "今天有拼团活动"}, {"source", "im"}});
    const Json context = act("router_context")["context"];
    ASSERT_EQ(context.size(), 200u);
    EXPECT_TRUE(qs(context[0]).endsWith("im/message from user: event number 2"));
    EXPECT_TRUE(qs(context[199]).endsWith(": 今天有拼团活动"));

    restart();
    EXPECT_EQ(act("router_context")["context"].dump(), context.dump());
    EXPECT_EQ(act("describe")["triggers"], 202);
    EXPECT_EQ(act("describe")["decisions"], 0) << "decisions are this process's only";
    EXPECT_EQ(act("sources")["sources"][1]["received"], 202);
    // The text also holds a denied keyword, so the answer "duplicate" shows that the duplicate
    // check comes before the deny list.
    EXPECT_EQ(inject({{"text", "今天有拼团活动"}, {"source", "im"}})["stage1_rule"], "duplicate");
    // The store keeps the decisions of both runs, 202 from before the restart and one after it,
    // while the agent's own count began again at zero.
    EXPECT_EQ(store->readRecordsNow("super_decisions").size(), 203u);
}

// One row per line of the decision table, and the new ticket that finds every place taken.
TEST_F(SuperAdmissionTest, EveryEventGetsOneDecisionFromTheTable) {
    routeChat();
    // Observe mode is off and two workers are allowed. The stored ticket is queued on thr-attach,
    // which gives the attach row a ticket to find; the restart makes the agent load this state.
    seed({{"observe", false}, {"max_workers", 2}},
         Json::array({storedTicket("ticket-900", "queued", {{"thread", "thr-attach"}})}));
    restart();
    const std::string scripted = "model engine=openai-compatible:scripted";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        Json args;
        const char* stage1;
        const char* stage2;
        std::string reason;
        const char* decision;
        const char* ticket;  // "" none, "new" a new one, else that id
    };
    // The rows build on each other through setUp. Observe mode goes on for the second row and off
    // in the third, and the builtin route lasts until the fourth. The "ACT" scripted for the
    // attach row also answers the two rows after it. Lowering max_workers to 1 in the last row
    // leaves no place, since the ticket before it already has a running worker.
    const Case cases[] = {
        {"stage 1 drops", [] {}, {{"text", "ok"}}, "drop", "ignored", "", "ignore", ""},
        {"observe mode", [this] { act("set_observe", {{"value", true}}); }, {{"text", "observe this"}}, "pass",
         "skipped", "observe 模式：仅记录，不派发", "observe_only", ""},
        {"no real engine",
         [this] {
             act("set_observe", {{"value", false}});
             model = Model::builtin;
         },
         {{"text", "please fix it"}}, "pass", "degraded", "无真实推理引擎（engine=builtin-agent-loop），保守不行动", "ignore",
         ""},
        {"the model says ignore",
         [this] {
             model = Model::scripted;
             ai.script({"IGNORE"});
         },
         {{"text", "just chatting"}}, "pass", "ignore", scripted, "ignore", ""},
        {"attach to the thread's ticket", [this] { ai.script({"ACT"}); },
         {{"text", "more details here"}, {"thread", "thr-attach"}, {"source", "im"}}, "pass", "act", scripted, "attach",
         "ticket-900"},
        {"a new ticket", [] {}, {{"text", "crash on save"}, {"meta", {{"priority", 12}}}}, "pass", "act", scripted,
         "accept_new_ticket", "new"},
        {"a new ticket with every place taken", [this] { act("set_policy", {{"max_workers", 1}}); },
         {{"text", "second crash"}, {"thread", "thr-2"}, {"meta", {{"priority", "3"}}}}, "pass", "act",
         scripted + "；并发已满，工单排队", "accept_new_ticket", "new"},
    };
    std::vector<QString> created;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const Json decision = inject(c.args);
        EXPECT_EQ(decision["stage1"], c.stage1);
        // Every drop in this table is by length, so one rule name is enough here.
        EXPECT_EQ(decision["stage1_rule"], std::string(c.stage1) == "pass" ? "rules_ok" : "too_short");
        EXPECT_EQ(decision["stage2"], c.stage2);
        EXPECT_EQ(decision["stage2_reason"], c.reason);
        EXPECT_EQ(decision["decision"], c.decision);
        const std::string ticket = decision["ticket_id"];
        if (std::string(c.ticket) == "new") {
            EXPECT_TRUE(qs(ticket).startsWith("ticket-"));
            created.push_back(qs(ticket));
        } else {
            EXPECT_EQ(ticket, c.ticket);
        }
        EXPECT_TRUE(qs(decision["id"]).startsWith("dec-"));
    }
    ASSERT_EQ(created.size(), 2u);

    // The follow-up joined the queued ticket, which stays queued without a worker.
    const Json attached = ticketOf("ticket-900");
    EXPECT_EQ(attached["status"], "queued");
    EXPECT_EQ(attached["history"].back(), "[跟进·im] more details here");
    EXPECT_EQ(attached["subscriptions"].size(), 1u);

    // The first new ticket's worker took its place at once; the second waits in the queue.
    const Json first = ticketOf(created[0]);
    // Its worker's step is not an admission question, so it waits unanswered in `held`. That keeps
    // the ticket running and its place taken while the last row is judged.
    EXPECT_EQ(first["status"], "running");
    // The event asked for 12, and priorities stop at 9. The second ticket's "3" is a string, not a
    // number, so it gets the default 5.
    EXPECT_EQ(first["priority"], 9);
    EXPECT_EQ(first["goal"], "crash on save");
    // An event without a thread gets one named after the ticket's first subscription; the second
    // ticket keeps the thread its event named.
    EXPECT_EQ(first["thread"], "thread-" + first["subscriptions"][0].get<std::string>());
    EXPECT_EQ(first["history"][0], "[目标·manual] crash on save");
    EXPECT_EQ(first["mandate"]["scope"], "source=manual;kind=message（不可自我扩张）");
    EXPECT_EQ(first["worker_session"], "worker-" + created[0].toStdString());
    EXPECT_EQ(first["work_dir"], "sandbox/super_agent/" + created[0].toStdString());
    const Json second = ticketOf(created[1]);
    EXPECT_EQ(second["status"], "queued");
    EXPECT_EQ(second["priority"], 5);
    EXPECT_EQ(second["thread"], "thr-2");
    EXPECT_EQ(agent->runningCount(), 1);

    QStringList logged;
    for (const QString& topic : topics()) {
        if (topic.startsWith("super.router") || topic == "super.ticket.created")
            logged << topic;
    }
    // Seven rows give seven decisions, one attach and two created tickets. Attach and created come
    // before the decision of the same event, so a listener learns of the ticket first.
    EXPECT_EQ(logged, (QStringList{"super.router.decision", "super.router.decision", "super.router.decision",
                                   "super.router.decision", "super.router.attach", "super.router.decision",
                                   "super.ticket.created", "super.router.decision", "super.ticket.created",
                                   "super.router.decision"}));
    ASSERT_TRUE(spinUntil([&] { return store->readRecordsNow("super_decisions").size() == std::size(cases); }));
}

// The model's answer decides only when a real engine gave it, and only an answer that begins with
// the word ACT acts.
TEST_F(SuperAdmissionTest, TheModelVerdictTable) {
    const std::string scripted = "model engine=openai-compatible:scripted";
    std::optional<ScriptedOpenAiServer> stopped;
    stopped.emplace();
    // The server is started just to obtain an address and then stopped, so calls to that address
    // find nobody listening. The "server stopped" row copies these fields into its payload.
    const Json gone = stopped->withAddress(Json::object());
    stopped.reset();
    struct Case {
        const char* name;
        std::function<QCoro::Task<Json>(Json)> chatWith;
        const char* verdict;
        std::string reason;
    };
    // The answer is scripted inside the call, just before it is forwarded, so a row cannot receive
    // the answer of another one.
    const auto answering = [this](const QString& text) {
        return [this, text](Json payload) {
            ai.script({text});
            return backend->_chat(ai.withAddress(std::move(payload)));
        };
    };
    // Beginning with ACT is needed but not enough: "ACT, or rather IGNORE" is ignored because it
    // names both words. Outer spaces and case do not count, so "  act\n" acts. A reply of ACT with
    // ok false, or without an engine name, still degrades. The throwing lambda is no coroutine, so
    // its exception leaves the call itself before there is a task to await.
    const Case cases[] = {
        {"ACT", answering("ACT"), "act", scripted},
        {"lower case act", answering("  act\n"), "act", scripted},
        {"IGNORE", answering("IGNORE"), "ignore", scripted},
        {"undecided", answering("ACT? no, IGNORE"), "ignore", scripted},
        {"ACT then IGNORE", answering("ACT, or rather IGNORE"), "ignore", scripted},
        {"NOT ACTIONABLE", answering("NOT ACTIONABLE"), "ignore", scripted},
        {"REACT", answering("REACT"), "ignore", scripted},
        {"FACTUAL", answering("FACTUAL"), "ignore", scripted},
        {"exact match", answering("exact match"), "ignore", scripted},
        {"builtin loop", [this](Json payload) { return backend->_chat(std::move(payload)); }, "degraded",
         "无真实推理引擎（engine=builtin-agent-loop），保守不行动"},
        {"server stopped",
         [this, gone](Json payload) {
             for (const auto& [key, value] : gone.items())
                 payload[key] = value;
             return backend->_chat(std::move(payload));
         },
         "degraded", "无真实推理引擎（engine=remote-failed），保守不行动"},
        {"ok false",
         [](Json) { return replyNow({{"ok", false}, {"engine", "openai-compatible:x"}, {"reply", "ACT"}}); },
         "degraded", "无真实推理引擎（engine=openai-compatible:x），保守不行动"},
        {"no engine", [](Json) { return replyNow({{"ok", true}, {"reply", "ACT"}}); }, "degraded",
         "无真实推理引擎（engine=），保守不行动"},
        {"the call throws", [](Json) -> QCoro::Task<Json> { throw std::runtime_error("连接中断"); }, "degraded",
         "推理调用异常：连接中断"},
    };
    SuperTrigger trigger;
    trigger.text = "the build is broken";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat = c.chatWith;
        // Stage 2 is called directly on a fresh agent, so neither the length and keyword rules nor
        // observe mode can stop the trigger before the model is asked.
        const auto verdict = run(restart()._stage2(trigger));
        EXPECT_EQ(verdict.verdict, c.verdict);
        EXPECT_EQ(verdict.reason, qs(c.reason));
        EXPECT_EQ(verdict.act, std::string(c.verdict) == "act");
    }
    // The prompt, with neither a session nor model settings of the coordinator's own.
    ASSERT_FALSE(ai.requests().isEmpty());
    // The first request comes from the first row. Its opening is the prefix routeChat looks for,
    // so a change of wording here may need the constant at the top changed too.
    EXPECT_EQ(ai.userTexts()[0],
              "你是 Dedad Azoru 的准入过滤器。仅依据下面这条环境事件判断是否需要 AI 主动介入处理（如明确的缺陷报告、修复请求、"
              "任务分派）。只回答一个词：ACT 或 IGNORE。不要解释。\n事件：the build is broken");
}

// The backend's own coordinator asks the model the user selected in the model list; with none
// selected its model stage degrades.
TEST_F(SuperAdmissionTest, TheSelectedModelAnswersTheBackendsCoordinator) {
    // Observe mode would end the event as skipped before any model was asked, so it is turned off
    // first. dispatch reaches the backend's coordinator, not the fixture's agent, and `chat` plays
    // no part.
    dispatch("super_agent", {{"action", "set_observe"}, {"value", false}});
    const Json plain = dispatch("super_agent", {{"action", "inject"}, {"text", "the build is broken"}})["decision"];
    EXPECT_EQ(plain["stage2"], "degraded");
    EXPECT_EQ(plain["stage2_reason"], "无真实推理引擎（engine=builtin-agent-loop），保守不行动");

    // Written after the first event and without a restart: the next event must already use the
    // selection.
    store->writeJsonNow("model_registry.json",
                        {{"selected_id", "cloud-1"},
                         {"cloud", {{{"id", "cloud-1"}, {"api_base", u8(ai.apiBase())}, {"api_key", "sk-test"},
                                     {"model_id", "scripted"}}}}});
    // The answers are used in order, the first by the admission question and the second by
    // clarify. The count of two requests below also shows that the event before the selection
    // never reached the server.
    ai.script({"IGNORE", R"({"questions": ["哪个分支?"]})"});
    const Json judged = dispatch("super_agent", {{"action", "inject"}, {"text", "the tests are broken"}})["decision"];
    EXPECT_EQ(judged["stage2"], "ignore");
    EXPECT_EQ(judged["stage2_reason"], "model engine=openai-compatible:scripted");
    const Json clarified = dispatch("super_agent", {{"action", "clarify"}, {"goal", "修复测试"}});
    EXPECT_EQ(clarified["degraded"], false);
    EXPECT_EQ(clarified["questions"].dump(), R"(["哪个分支?"])");
    ASSERT_EQ(ai.requests().size(), 2);
    EXPECT_TRUE(ai.requests()[0].header("authorization").endsWith("sk-test"));
}

// A real model server: its text is random, so only that its answer was taken as a real engine's and
// that the decision was recorded are checked.
TEST_F(SuperAdmissionTest, ARealModelServerJudgesAnEvent) {
    if (LlamaServer::llamaDir().isEmpty())
        GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
    LlamaServer llama;
    const QString failure = llama.start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    const QString base = llama.apiBase();
    // Every call goes to the real server here, worker steps included, since an ACT may start a
    // worker. Eight tokens are enough for a one-word verdict.
    chat = [this, base](Json payload) {
        payload["api_base"] = u8(base);
        payload["api_key"] = "local-key";
        payload["model"] = "tiny";
        payload["max_tokens"] = 8;
        payload["system"] = "简短回答。";  // the default system text leaves the prompt no room in the tiny context
        return backend->_chat(std::move(payload));
    };
    act("set_observe", {{"value", false}});
    const Json decision = inject({{"text", "the parser crashes on empty input"}});
    // The engine name in the reason shows that a real answer was judged; a failed call would name
    // another engine or an exception. The whole decision is printed on failure because the text
    // differs from run to run.
    EXPECT_EQ(decision["stage2_reason"], "model engine=openai-compatible:tiny") << decision.dump();
    EXPECT_TRUE(decision["stage2"] == "act" || decision["stage2"] == "ignore");
    ASSERT_TRUE(spinUntil([&] { return store->readRecordsNow("super_decisions").size() == 1; }));
    EXPECT_EQ(store->readRecordsNow("super_triggers").size(), 1u);
    // The server is a local of this test and would be destroyed before the fixture's agent, so the
    // agent is ended first, while the server still runs.
    agent.reset();  // a worker it may have started ends with it
}

}  // namespace
