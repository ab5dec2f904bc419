/*
 * Drives the ticket coordinator through its named actions and checks the replies, the tickets, the
 * event log and the JSON files behind it. A typical test seeds configuration and ticket records,
 * and the first `act` builds a coordinator over them; later calls change tickets or run a `queue`
 * tick, which is what starts workers and reports the waiting order. `max_workers` 0 keeps every
 * seeded ticket where the test put it, while held chats keep started workers running. Seeding has
 * to come before the first action or be followed by `restart`, except where a test replaces the
 * ticket file under a live coordinator on purpose.
 */
#include <QDateTime>
#include <QDir>

#include <cmath>
#include <limits>

#include "super_agent_fixture.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

using SuperAgentTest = SuperAgentFixture;

// Local wall-clock time `seconds` from now, in the text form that tickets store for `created_at`
// and `not_before`. A negative value gives a moment in the past: `localIn(-3600)` is an hour ago.
QString localIn(qint64 seconds) {
    return QDateTime::currentDateTime().addSecs(seconds).toString(Qt::ISODateWithMs);
}

// Goes through `dispatch` rather than `act`, so the coordinator tested here is the backend's own
// and `agent` stays null. Asking for the capabilities must not initialize it; the first
// `super_agent` request does, and one without an action is answered as `describe`.
TEST_F(SuperAgentTest, FirstRequestLoadsDefaultsAndLogsToTheKernelToo) {
    EXPECT_EQ(dispatch("capability_negotiation")["super_agent"]["initialized"], false);
    const Json describe = dispatch("super_agent", Json::object());
    EXPECT_EQ(describe["ok"], true);
    EXPECT_EQ(describe["initialized"], true);
    EXPECT_EQ(describe["observe"], true);
    EXPECT_EQ(describe["max_workers"], 3);
    EXPECT_EQ(describe["auto_review"], true);
    // The init line is logged before the reply is made, so the very first answer already counts
    // one event.
    EXPECT_EQ(describe["events"], 1);
    EXPECT_EQ(describe["architecture"]["router"], "常驻协调节点，维护跨源视图与准入决策");
    EXPECT_EQ(dispatch("capability_negotiation")["super_agent"]["initialized"], true);

    const Json events = dispatch("super_agent", {{"action", "events"}})["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["seq"], 1);
    EXPECT_EQ(events[0]["topic"], "super.agent.init");
    EXPECT_EQ(events[0]["restored_tickets"], 0);
    // Comparing the dumped text pins the order of the keys as well as the default values.
    EXPECT_EQ(dispatch("super_agent", {{"action", "rules"}})["rules"].dump(),
              R"({"min_length":4,"deny_keywords":["广告","spam","拼团"],"allow_keywords":[],)"
              R"("allowed_sources":["manual","im","schedule"]})");
    // Action names are matched with their case, unlike the status filter of `tickets`, which
    // accepts " Queued ".
    EXPECT_EQ(dispatch("super_agent", {{"action", "Describe"}})["error"], "未知 Dedad Azoru 动作：Describe");

    const auto logged = run(backend->kernel()->replay(std::nullopt, QStringLiteral("super.agent.init")));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].source, "super-agent");
    // The replay above shows the event at once, but its line may reach the file later, so the file
    // is polled.
    EXPECT_TRUE(spinUntil([&] {
        return fileBytes(store->sub("kernel") + "/kernel_events.jsonl").contains("\"super-agent\"");
    }));
}

// Damaged or foreign records must load with usable values instead of being refused. Each seeded
// ticket breaks different fields, and the checks below show which fall back to a default, which
// are clamped and which are converted.
TEST_F(SuperAgentTest, StoredRecordsAreReadLeniently) {
    const double huge = 1e300;
    // `observe` is the text "true", not a boolean, and reads as false. `rules` replaces the
    // default rules whole, so the deny list and the allowed sources are gone afterwards. With
    // `max_workers` 0 the tickets stay queued while they are inspected.
    seed({{"observe", "true"}, {"rules", {{"min_length", 2}}}, {"max_workers", 0}},
         Json::array({
             storedTicket("ticket-1", "sleeping", {{"priority", 12}, {"history", {1, "two"}}}),
             {{"id", "ticket-2"}, {"priority", "7"}, {"reviews", {"text", {{"verdict", "ok"}}}}},
             {{"id", "ticket-3"}, {"priority", -huge}, {"mandate", {{"max_steps", huge}, {"deadline_seconds", -huge}}}},
         }));
    // Has to be on disk before the first `act`, which builds the coordinator that reads it.
    store->writeJsonNow("super_sources.json", {{"im", {{"received", 4}, {"connected", true}}}});
    const Json describe = act("describe");
    EXPECT_EQ(describe["observe"], false);
    EXPECT_EQ(describe["max_workers"], 0);
    EXPECT_EQ(act("rules")["rules"].dump(), R"({"min_length":2})");

    // The unknown status "sleeping" becomes queued, priority 12 is clamped to 9, and the number 1
    // in the history turns into the text "1".
    const Json first = ticketOf("ticket-1");
    EXPECT_EQ(first["status"], "queued");
    EXPECT_EQ(first["priority"], 9);
    EXPECT_EQ(first["history"].dump(), R"(["1","two"])");
    // A priority stored as the text "7" is not a number, so the default 5 holds. The missing
    // mandate is filled in whole, and of the two reviews the plain text is dropped while the
    // object stays.
    const Json second = ticketOf("ticket-2");
    EXPECT_EQ(second["priority"], 5);
    EXPECT_EQ(second["mandate"].dump(), R"({"scope":"","max_steps":3,"deadline_seconds":180,"allowed_tools":["chat"]})");
    EXPECT_EQ(second["reviews"].dump(), R"([{"verdict":"ok"}])");
    EXPECT_EQ(second["created_at"], "");
    EXPECT_EQ(second["parent"], nullptr);
    // Out-of-range numbers saturate instead of overflowing.
    const Json third = ticketOf("ticket-3");
    // Priority is clamped to 0-9 on loading, but the mandate keeps whatever 64 bits can hold:
    // 1e300 steps become the largest qint64, not the 20 that `create_direct` would allow. The
    // negative end is minus that maximum, one above the smallest qint64.
    EXPECT_EQ(third["priority"], 0);
    EXPECT_EQ(third["mandate"]["max_steps"], std::numeric_limits<qint64>::max());
    EXPECT_EQ(third["mandate"]["deadline_seconds"], -std::numeric_limits<qint64>::max());

    // The stored `connected: true` is not taken over, so the gateway shows as unconnected after
    // loading, while the stored count of 4 received messages survives. The sources without a
    // stored record are listed as well, which makes six.
    const Json sources = act("sources")["sources"];
    ASSERT_EQ(sources.size(), 6u);
    EXPECT_EQ(sources[1].dump(),
              R"({"id":"im","kind":"gateway","connected":false,"note":"需在「更多通信」完成真实扫码/凭据连接后由网关转发入站消息",)"
              R"("read_position":0,"received":4})");
}

// Pins how free-form arguments become a ticket: texts are trimmed, numbers cut to whole ones and
// clamped, and missing parts filled with defaults.
TEST_F(SuperAgentTest, CreateDirectReadsItsArgumentsAndTheMandate) {
    // Without a free place no worker starts, so each new ticket is still queued when its status is
    // checked below.
    seed({{"max_workers", 0}});
    struct Case {
        Json args;
        Json expected;  // keys of the ticket's JSON that must hold these values
    };
    // In the second case 42 becomes priority 9, 50 steps become 20, a deadline of 0 becomes 1
    // second, and a tool list of blanks falls back to chat. In the third, 2.7 steps become 2 and a
    // single risk hint turns into a list, yet `not_before` keeps its surrounding blanks. A scope
    // given by the caller gets the same suffix as the default one, which states that the ticket
    // may not widen it.
    const Case cases[] = {
        {{{"goal", "  写周报 "}},
         {{"goal", "写周报"}, {"source", "manual"}, {"priority", 5}, {"not_before", nullptr},
          {"mandate", {{"scope", "source=manual;kind=direct（不可自我扩张）"}, {"max_steps", 3}, {"deadline_seconds", 180}, {"allowed_tools", {"chat"}}}}}},
        {{{"goal", "g"}, {"source", " im "}, {"thread", " t1 "}, {"priority", 42},
          {"mandate", {{"max_steps", 50}, {"deadline_seconds", 0}, {"scope", "repo A"}, {"allowed_tools", {"", ""}}}}},
         {{"source", "im"}, {"thread", "t1"}, {"priority", 9},
          {"mandate", {{"scope", "repo A（不可自我扩张）"}, {"max_steps", 20}, {"deadline_seconds", 1}, {"allowed_tools", {"chat"}}}}}},
        {{{"goal", "g"}, {"priority", -3}, {"mandate", {{"max_steps", 2.7}, {"allowed_tools", {"web"}}}},
          {"not_before", " 2030-01-01T00:00:00 "}, {"risk_hints", " 删库 "}, {"clarifications", {" a ", ""}}},
         {{"priority", 0}, {"not_before", " 2030-01-01T00:00:00 "}, {"risk_notes", {"删库"}}, {"clarifications", {"a"}},
          {"mandate", {{"scope", "source=manual;kind=direct（不可自我扩张）"}, {"max_steps", 2}, {"deadline_seconds", 180}, {"allowed_tools", {"web"}}}}}},
        // Sizes far outside every range saturate.
        {{{"goal", "g"}, {"priority", 1e300}, {"mandate", {{"max_steps", -1e300}, {"deadline_seconds", 1e300}}}},
         {{"priority", 9}, {"mandate", {{"scope", "source=manual;kind=direct（不可自我扩张）"}, {"max_steps", 1}, {"deadline_seconds", 86400}, {"allowed_tools", {"chat"}}}}}},
    };
    for (const Case& c : cases) {
        const Json reply = act("create_direct", c.args);
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        const Json ticket = reply["ticket"];
        EXPECT_EQ(reply["id"], ticket["id"]);
        // Compares just the keys the case names, so a case can leave out what it does not care
        // about.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(ticket[key], value) << key << " of " << c.args.dump();
        EXPECT_EQ(ticket["status"], "queued");
        // The first history line is built from the trimmed goal and source; for "  写周报 " it ends
        // in "写周报" without blanks.
        EXPECT_EQ(ticket["history"][0], "[快捷建任务·" + ticket["source"].get<std::string>() + "] " + ticket["goal"].get<std::string>());
        const std::string id = ticket["id"];
        EXPECT_EQ(ticket["worker_session"], "worker-" + id);
        EXPECT_EQ(ticket["work_dir"], "sandbox/super_agent/" + id);
        // A ticket created without a thread gets one of its own, derived from its id. The case
        // that passes " t1 " is covered by its expected keys.
        if (!c.args.contains("thread"))
            EXPECT_EQ(ticket["thread"], "direct-" + id);
    }
    EXPECT_EQ(act("create_direct", {{"goal", "  "}})["error"], "目标内容为空");
    // A number that is not finite has no whole value: the dispatcher answers the failure.
    EXPECT_THROW(act("create_direct", {{"goal", "g"}, {"priority", std::nan("")}}), std::domain_error);
}

// Every status change an action makes, and every refusal, from each status a ticket can be in.
TEST_F(SuperAgentTest, TicketActionsFollowTheStatusTable) {
    // One action tried on one ticket. `outcome` serves both results: the loop compares it with the
    // error if the reply's `ok` is false, and with the new status otherwise.
    struct Row {
        const char* from;
        const char* action;
        Json args;
        const char* outcome;  // the status afterwards, or the refusal text
    };
    // Some rows hold rules that are easy to miss. Pausing a paused ticket succeeds, and even a
    // done ticket can be stopped. For `revise`, a null `requeue` counts as yes and only an
    // explicit false leaves the status alone. `set_priority` accepts 15 but refuses the text "7".
    const Row rows[] = {
        {"queued", "pause", {}, "paused"},
        {"running", "pause", {}, "paused"},
        {"stalled", "pause", {}, "paused"},
        {"paused", "pause", {}, "paused"},
        {"done", "pause", {}, "已结束工单不可暂停（done）"},
        {"failed", "pause", {}, "已结束工单不可暂停（failed）"},
        {"stopped", "pause", {}, "已结束工单不可暂停（stopped）"},
        {"paused", "resume", {}, "queued"},
        {"stalled", "resume", {}, "queued"},
        {"queued", "resume", {}, "仅 paused/stalled 或已延后的 queued 工单可恢复，当前 queued"},
        {"running", "resume", {}, "仅 paused/stalled 或已延后的 queued 工单可恢复，当前 running"},
        {"done", "resume", {}, "仅 paused/stalled 或已延后的 queued 工单可恢复，当前 done"},
        {"queued", "defer", {{"seconds", 60}}, "queued"},
        {"paused", "defer", {}, "queued"},
        {"stalled", "defer", {}, "queued"},
        {"running", "defer", {}, "仅 queued/paused/stalled 工单可延后，运行中请先暂停"},
        {"done", "defer", {}, "仅 queued/paused/stalled 工单可延后，运行中请先暂停"},
        {"failed", "retry", {}, "queued"},
        {"stalled", "retry", {}, "queued"},
        {"stopped", "retry", {}, "queued"},
        {"queued", "retry", {}, "仅 failed/stalled/stopped 工单可重试，当前状态 queued"},
        {"done", "retry", {}, "仅 failed/stalled/stopped 工单可重试，当前状态 done"},
        {"paused", "retry", {}, "仅 failed/stalled/stopped 工单可重试，当前状态 paused"},
        {"done", "stop", {}, "stopped"},
        {"running", "stop", {}, "stopped"},
        {"queued", "stop", {}, "stopped"},
        {"done", "revise", {{"feedback", "再看看"}}, "queued"},
        {"failed", "revise", {{"text", "再看看"}, {"requeue", nullptr}}, "queued"},
        {"done", "revise", {{"feedback", "再看看"}, {"requeue", false}}, "done"},
        {"running", "revise", {{"feedback", "再看看"}}, "运行中的工单不可修订入队（避免破坏步数账本），请先暂停"},
        {"done", "revise", {{"feedback", "  "}}, "反馈内容为空"},
        {"queued", "set_priority", {{"priority", 15}}, "queued"},
        {"queued", "set_priority", {{"priority", "7"}}, "priority 必须为 0-9 的数字"},
        {"queued", "attach", {{"text", " 跟进 "}}, "queued"},
        {"queued", "attach", {{"text", " "}}, "工单不存在或跟进内容为空"},
    };
    const char* statuses[] = {"queued", "running", "done", "failed", "stopped", "stalled", "paused"};
    // One ticket per status, named after it, so a row finds its ticket as "t-" plus `from`. The
    // running one has no worker behind it: a restored ticket keeps that status by itself.
    Json records = Json::array();
    for (const char* status : statuses)
        records.push_back(storedTicket(QStringLiteral("t-") + status, status));
    for (const Row& row : rows) {
        // Nothing may start a worker: every row sees its own untouched ticket.
        seed({{"max_workers", 0}}, records);
        // `seed` only writes files. The new coordinator is what reads them, so changes made by the
        // row before are gone.
        restart();
        const QString id = QStringLiteral("t-") + row.from;
        // A row written with `{}` holds a null Json, which is turned into an empty object before
        // the id goes in.
        Json args = row.args.is_null() ? Json::object() : row.args;
        args["id"] = u8(id);
        // The full text of the ticket, so that a refused action is shown to change nothing at all,
        // neither the history nor `updated_at`.
        const std::string before = ticketOf(id).dump();
        const Json reply = act(row.action, args);
        const Json after = ticketOf(id);
        const std::string context = std::string(row.action) + " from " + row.from;
        if (reply["ok"] == false) {
            EXPECT_EQ(reply["error"], row.outcome) << context;
            EXPECT_EQ(after.dump(), before) << context;
            continue;
        }
        EXPECT_EQ(after["status"], row.outcome) << context << " " << reply.dump();
        // An accepted action stamps the ticket even if its status stays the same, as with a queued
        // ticket that gets a new priority.
        EXPECT_NE(after["updated_at"], "2026-01-01T00:00:00.000") << context;
        // The change is on disk once the action has answered.
        bool stored = false;
        for (const Json& record : store->readRecordsNow("super_tickets"))
            stored = stored || (record["id"] == u8(id) && record["status"] == row.outcome);
        EXPECT_TRUE(stored) << context;
    }
    // `feedback` and `priority` are valid here, so no action can refuse its arguments before it
    // looks for the ticket. `attach` is left out because it has one shared text for a missing
    // ticket and for empty content.
    for (const char* action : {"pause", "resume", "defer", "retry", "stop", "set_priority", "revise", "review", "ticket", "context"})
        EXPECT_EQ(act(action, {{"id", "ticket-404"}, {"feedback", "x"}, {"priority", 1}})["error"], "工单不存在") << action;
    EXPECT_EQ(act("batch_stop", {{"ids", "t-queued"}})["error"], "ids 必须为列表");
    EXPECT_EQ(act("subagent", {{"id", "ticket-404"}, {"goal", "g"}})["error"], "父工单不存在");
    EXPECT_EQ(act("subagent", {{"id", "t-done"}, {"goal", "  "}})["error"], "子任务目标为空");
}

// Runs one sequence of actions over three tickets. The expected numbers build on each other, so
// moving or adding an action changes the positions, history lengths and topics further down.
TEST_F(SuperAgentTest, ActionsWriteTheirHistoryLinesAndReplies) {
    seed({{"max_workers", 0}}, Json::array({storedTicket("t-1", "paused"), storedTicket("t-2", "queued"),
                                            storedTicket("t-3", "failed")}));
    // A negative delay counts as 0 seconds, so `not_before` is the present moment; the five
    // seconds of tolerance cover the time the calls take.
    const Json deferred = act("defer", {{"id", "t-1"}, {"seconds", -5}});
    EXPECT_EQ(deferred["status"], "queued");
    const QDateTime at = QDateTime::fromString(qs(deferred["not_before"]), Qt::ISODateWithMs);
    EXPECT_LE(std::abs(at.msecsTo(QDateTime::currentDateTime())), 5000);
    EXPECT_TRUE(qs(ticketOf("t-1")["history"].back()).startsWith("[人工延后] 0 秒后（"));
    // Delays are capped at 604800 seconds, which is seven days, however large the number.
    EXPECT_EQ(act("defer", {{"id", "t-1"}, {"seconds", 1e7}})["ok"], true);
    EXPECT_TRUE(qs(ticketOf("t-1")["history"].back()).startsWith("[人工延后] 604800 秒后（"));
    // A deferred queued ticket may be resumed: its not_before goes.
    EXPECT_EQ(act("resume", {{"id", "t-1"}})["status"], "queued");
    EXPECT_EQ(ticketOf("t-1")["not_before"], nullptr);

    // Priority -3 becomes 0, which puts t-2 behind t-1, queued again with priority 5. Hence
    // position 2 with one ticket ahead, and 0/0 because nothing runs and nothing may.
    const Json priority = act("set_priority", {{"id", "t-2"}, {"priority", -3}});
    EXPECT_EQ(priority["priority"], 0);
    EXPECT_EQ(priority["queue_position"], 2);
    EXPECT_EQ(priority["impact"], "需等待前面 1 个工单完成，当前并发 0/0");

    // `ok` says that the batch was carried out, not that every stop succeeded. That is what
    // `all_ok` and the result of each id are for.
    const Json batch = act("batch_stop", {{"ids", {"t-2", "nope"}}});
    EXPECT_EQ(batch.dump(), R"({"ok":true,"succeeded":1,"failed":1,"all_ok":false,"results":[)"
                            R"({"id":"t-2","ok":true,"status":"stopped"},{"id":"nope","ok":false,"error":"工单不存在"}]})");
    // The reply's `history` is the number of lines: the stored one and the one just attached.
    EXPECT_EQ(act("attach", {{"id", "t-3"}, {"text", "补充"}})["history"], 2);
    const Json revised = act("revise", {{"id", "t-3"}, {"feedback", "换方向"}, {"risk_hints", {"别删库"}}});
    EXPECT_EQ(revised["requeued"], true);
    EXPECT_EQ(revised["ticket"]["risk_notes"].dump(), R"(["别删库"])");
    // Requeueing adds its own line after the feedback, so the feedback is the last but one.
    const Json history = revised["ticket"]["history"];
    EXPECT_EQ(history[history.size() - 2], "[人工修订] 换方向");
    EXPECT_EQ(history.back(), "[人工修订入队] 重置为 queued，保留既有步数账本");

    // The attach leaves no event, and neither does the unknown id of the batch: a single stop is
    // logged for two ids.
    EXPECT_EQ(topics(), (QStringList{"super.agent.init", "super.ticket.defer", "super.ticket.defer", "super.ticket.resume",
                                   "super.ticket.priority", "super.ticket.stop", "super.ticket.revise"}));

    // The filter ignores case and surrounding blanks. t-1 and the revised t-3 are queued, t-2 is
    // stopped, and `total` still counts all three.
    const Json filtered = act("tickets", {{"status", " Queued "}});
    EXPECT_EQ(filtered["total"], 3);
    EXPECT_EQ(filtered["filtered"], 2);
    EXPECT_EQ(act("tickets", {{"query", "T-2"}})["filtered"], 1);
    EXPECT_EQ(act("context")["inline_total"], 1 + 4 + 4);
}

// Changes to the settings must be clamped, show in the reply and reach the configuration file.
TEST_F(SuperAgentTest, PolicyAndObserveAreWrittenAndClamped) {
    // As on loading, the text "true" is not a boolean and switches observing off.
    EXPECT_EQ(act("set_observe", {{"value", "true"}})["observe"], false);
    // 40 workers are cut to 16 and 0 steps raised to 1. A null `auto_review` is read as false, not
    // as a setting left out.
    const Json policy = act("set_policy", {{"max_workers", 40}, {"default_max_steps", 0}, {"auto_review", nullptr}});
    EXPECT_EQ(policy["max_workers"], 16);
    EXPECT_EQ(policy["default_max_steps"], 1);
    EXPECT_EQ(policy["auto_review"], false);
    // Fractions are cut, not rounded, so 2.9 gives 2. The text "5" on the next line is ignored and
    // leaves that 2 in place, whereas the number 1e300 is clamped to 16.
    EXPECT_EQ(act("set_policy", {{"max_workers", 2.9}, {"rules", {{"min_length", 1}}}})["max_workers"], 2);
    EXPECT_EQ(act("set_policy", {{"max_workers", "5"}})["max_workers"], 2);
    EXPECT_EQ(act("set_policy", {{"max_workers", 1e300}})["max_workers"], 16);
    const Json config = store->readJsonNow("super_config.json");
    EXPECT_EQ(config["observe"], false);
    EXPECT_EQ(config["max_workers"], 16);
    // The rules sent are stored as they came; the default keys are not merged back in.
    EXPECT_EQ(config["rules"].dump(), R"({"min_length":1})");
    EXPECT_EQ(act("describe")["max_workers"], 16);
}

// Follows one queue through its starts: who gets the free places, in what order the rest wait, and
// what a sub-ticket or a larger limit changes.
TEST_F(SuperAgentTest, TheQueueStartsByPriorityThenAgeAndHonoursNotBefore) {
    // Workers must stay in their step, or places would come free at moments the test does not
    // control.
    holdChat();
    seed({{"max_workers", 2}},
         Json::array({storedTicket("t-old5", "queued", {{"created_at", "2026-01-01T00:00:01.000"}}),
                      storedTicket("t-7", "queued", {{"priority", 7}, {"created_at", "2026-01-01T00:00:02.000"}}),
                      storedTicket("t-new5", "queued", {{"created_at", "2026-01-01T00:00:03.000"}}),
                      storedTicket("t-later", "queued", {{"priority", 9}, {"not_before", u8(localIn(3600))}}),
                      storedTicket("t-past", "queued", {{"priority", 1}, {"not_before", u8(localIn(-3600))}}),
                      storedTicket("t-junk", "queued", {{"priority", 0}, {"not_before", "soon"}})}));
    // This tick fills both places. t-later has the highest priority but must wait an hour, so t-7
    // goes first, followed by t-old5, the older of the two tickets with priority 5.
    const Json queue = act("queue");
    EXPECT_EQ(queue["running"].size(), 2u);
    EXPECT_EQ(queue["capacity"], 2);
    EXPECT_EQ(ticketOf("t-7")["status"], "running");
    EXPECT_EQ(ticketOf("t-old5")["status"], "running");
    EXPECT_EQ(ticketOf("t-later")["status"], "queued");
    // Waiting tickets keep the place their priority gives them: t-later is first although it may
    // not start. "soon" cannot be read as a time and so holds nothing back.
    Json order = Json::array();
    for (const Json& entry : queue["queued"])
        order.push_back({entry["id"], entry["position"], entry["eligible"]});
    EXPECT_EQ(order.dump(), R"([["t-later",1,false],["t-new5",2,true],["t-past",3,true],["t-junk",4,true]])");

    // A sub-ticket starts although every place is taken.
    const Json child = act("subagent", {{"id", "t-7"}, {"goal", "细化"}, {"role", " reviewer "},
                                        {"persona", {{"name", " Ann "}, {"age", 30}, {"identity", "  "}}}});
    ASSERT_EQ(child["ok"], true) << child.dump();
    EXPECT_EQ(child["ticket"]["status"], "running");
    EXPECT_EQ(child["ticket"]["parent"], "t-7");
    // The parent's mandate allows 3 steps, the child gets 2. Its scope is the parent's with a
    // suffix, and of the persona just the trimmed name is kept, since 30 is not text and the
    // identity is blank.
    EXPECT_EQ(child["ticket"]["mandate"]["max_steps"], 2);
    EXPECT_EQ(child["ticket"]["mandate"]["scope"], "s / subagent（沿用不扩张）");
    EXPECT_EQ(child["ticket"]["persona"].dump(), R"({"name":"Ann"})");
    EXPECT_EQ(child["ticket"]["history"].dump(), R"(["[子任务·由 t-7 派生] 细化","[角色] reviewer"])");
    // Three workers run under a limit of two, because the sub-ticket did not wait for a place.
    EXPECT_EQ(agent->runningCount(), 3);
    // Waits until all three workers have reached the chat, so that each is really suspended there
    // before the test goes on.
    EXPECT_TRUE(spinUntil([&] { return held.waiting == 3; }));

    // The past and the unparsable not_before start once places are free; the future one waits.
    EXPECT_EQ(act("set_priority", {{"id", "t-7"}, {"priority", 1}})["impact"], "运行中的工单不改步数，仅影响后续调度");
    // Stopping takes effect at once, although the chat call of this ticket is still unanswered.
    EXPECT_EQ(act("stop", {{"id", "t-old5"}})["status"], "stopped");
    act("set_policy", {{"max_workers", 16}});
    act("queue");
    EXPECT_EQ(ticketOf("t-later")["status"], "queued");
    EXPECT_EQ(ticketOf("t-past")["status"], "running");
    EXPECT_EQ(ticketOf("t-junk")["status"], "running");
    // The coordinator goes while its workers wait on the chat: none of them touches it afterwards.
    agent.reset();
    // The answers come after the coordinator is destroyed, and `spin` gives the event loop the
    // chance to run whatever still waits on them.
    held.release("late");
    spin();
}

// The queue keeps its order between ticks: every change of a queued ticket, and a ticket file replaced
// by a restore, must still be seen by the next tick.
TEST_F(SuperAgentTest, TheQueueOrderFollowsEveryChange) {
    // A queued ticket with exactly the fields that decide its place and whether it may start:
    // priority, creation time and `not_before`.
    const auto ticket = [](const char* id, qint64 priority, const char* created, const Json& notBefore = nullptr) {
        return storedTicket(id, "queued", {{"priority", priority}, {"created_at", created}, {"not_before", notBefore}});
    };
    seed({{"max_workers", 0}}, Json::array({ticket("a", 5, "2026-01-01T00:00:01.000"),
                                            ticket("b", 5, "2026-01-01T00:00:02.000"),
                                            ticket("c", 3, "2026-01-01T00:00:03.000")}));
    // The order as "id " per entry ("id- " when it may not start yet); every entry must also show its
    // ticket as it is now and its place, however the entries are kept between ticks.
    const auto order = [this] {
        std::string text;
        const Json reply = act("queue");
        qint64 position = 0;
        for (const Json& entry : reply["queued"]) {
            // The ticket is fetched on its own and compared with the queue's entry as text.
            // `eligible` is copied from the entry, so this comparison does not test it; the dash
            // in the returned text does.
            const Json ticket = ticketOf(textAt(entry, "id"));
            const Json shown = {{"id", ticket["id"]},
                                {"goal", ticket["goal"]},
                                {"priority", ticket["priority"]},
                                {"position", ++position},
                                {"not_before", ticket["not_before"]},
                                {"eligible", entry["eligible"]}};
            EXPECT_EQ(entry.dump(), shown.dump());
            text += textAt(entry, "id").toStdString() + (entry["eligible"] == true ? " " : "- ");
        }
        return text;
    };
    EXPECT_EQ(order(), "a b c ");
    act("set_priority", {{"id", "c"}, {"priority", 9}});
    EXPECT_EQ(order(), "c a b ");
    act("pause", {{"id", "a"}});
    EXPECT_EQ(order(), "c b ");
    // A resumed ticket returns to its old place ahead of b, because age is counted from creation
    // and not from the moment it was queued again.
    act("resume", {{"id", "a"}});
    EXPECT_EQ(order(), "c a b ");
    // Deferring keeps b's place and merely bars it from starting, hence the dash.
    act("defer", {{"id", "b"}, {"seconds", 60}});
    EXPECT_EQ(order(), "c a b- ");
    act("resume", {{"id", "b"}});
    EXPECT_EQ(order(), "c a b ");
    act("stop", {{"id", "c"}});
    EXPECT_EQ(order(), "a b ");
    // Priority 6 puts the new ticket ahead of a and b, both 5, even though it has to wait a
    // minute.
    act("create_direct", {{"goal", "新的"}, {"priority", 6}, {"not_before", u8(localIn(60))}});
    const Json queued = act("queue")["queued"];
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0]["eligible"], false);

    // A restored ticket file: its priorities, dates and not_before hold from the next tick on.
    Json restored = ticket("c", 3, "2026-01-01T00:00:00.000");
    restored["goal"] = "恢复后的目标";
    // Written under the live coordinator, without a restart. The next tick has to notice the
    // replaced file, drop the ticket created above and sort by the new values: b with 9, a with 5
    // but held, c with 3.
    store->writeJsonNow("super_tickets.json", Json::array({ticket("a", 5, "2026-01-01T00:00:01.000", u8(localIn(60))),
                                                           ticket("b", 9, "2026-01-01T00:00:02.000"),
                                                           restored}));
    EXPECT_EQ(order(), "b a- c ");
    // Restored again with only a goal changed: every ticket keeps its place and its address, and the
    // entry still shows the goal as it is now.
    restored["goal"] = "再次恢复的目标";
    store->writeJsonNow("super_tickets.json",
                        Json::array({ticket("a", 5, "2026-01-01T00:00:01.000", u8(localIn(60))),
                                     ticket("b", 9, "2026-01-01T00:00:02.000"), restored}));
    EXPECT_EQ(order(), "b a- c ");
    EXPECT_EQ(act("queue")["queued"][2]["goal"], "再次恢复的目标");
}

// A tick's reply is made from a copy of the kept entries prepared after the tick before: each reply
// must show every ticket as it is at its own tick, whether a few entries, most of them or none were
// made again in between, and whether the queue grew or shrank.
TEST_F(SuperAgentTest, EachTickShowsTheQueueAsItIsThen) {
    // Creation times run from second 10 to 49, always two digits, so their text order is also
    // their age and q-0 to q-39 wait in that order.
    Json tickets = Json::array();
    for (int i = 0; i < 40; ++i)
        tickets.push_back(
            storedTicket(QStringLiteral("q-%1").arg(i), "queued",
                         {{"created_at", "2026-01-01T00:00:" + std::to_string(10 + i) + ".000"}}));
    seed({{"max_workers", 0}}, tickets);
    // Every entry as its ticket stands now.
    const auto expected = [this](const Json& reply) {
        // Builds the `queued` list the reply should have had. The order is taken from the reply
        // itself, everything else from the tickets, so a stale field in an entry shows up as a
        // difference.
        Json entries = Json::array();
        qint64 position = 0;
        for (const Json& entry : reply["queued"]) {
            const Json ticket = ticketOf(textAt(entry, "id"));
            // Only a ticket deferred here has a not_before, an hour ahead.
            const bool waits = ticket["not_before"].is_string();
            entries.push_back({{"id", ticket["id"]},
                               {"goal", ticket["goal"]},
                               {"priority", ticket["priority"]},
                               {"position", ++position},
                               {"not_before", ticket["not_before"]},
                               {"eligible", !waits}});
        }
        return entries.dump();
    };
    // `queued` is the expected length after the change. The steps build on each other: pausing one
    // leaves 39, and adding one makes it 40 again.
    struct Step {
        const char* name;
        std::function<void()> change;
        size_t queued;
    };
    const std::vector<Step> steps = {
        {"nothing", [] {}, 40},
        {"one goal restored in place",
         [&] {
             // Only q-7 differs in the rewritten file. The step comes before all actions, since
             // writing `tickets` again later would undo them.
             tickets[7]["goal"] = "改过的目标";
             store->writeJsonNow("super_tickets.json", tickets);
         },
         40},
        {"one followed up",
         [&] {
             act("attach", {{"id", "q-12"}, {"text", "跟进"}});
         },
         40},
        {"one deferred",
         [&] {
             act("defer", {{"id", "q-20"}, {"seconds", 3600}});
         },
         40},
        {"one raised to the head",
         [&] {
             act("set_priority", {{"id", "q-39"}, {"priority", 9}});
         },
         40},
        {"one paused",
         [&] {
             act("pause", {{"id", "q-3"}});
         },
         39},
        {"one added",
         [&] {
             act("create_direct", {{"goal", "新的"}, {"priority", 1}});
         },
         40},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The reply is taken first and the tickets are read after it. With no place for a worker
        // nothing changes in between, so both describe the same state.
        const Json reply = act("queue");
        ASSERT_EQ(reply["queued"].size(), step.queued);
        EXPECT_EQ(reply["queued"].dump(), expected(reply));
    }
}

// Ticks that arrive together each answer the whole queue as it stands, every key in its place, and a
// change between ticks shows in the next one: the entries kept between ticks never show a stale field.
TEST_F(SuperAgentTest, TicksThatArriveTogetherEachAnswerTheWholeQueue) {
    // Computed once, so that the stored ticket and the expected texts hold the same time to the
    // millisecond.
    const std::string later = u8(localIn(3600));
    seed(
        {{"max_workers", 0}},
        Json::array({storedTicket("a", "queued", {{"priority", 5}, {"goal", "甲"}}),
                     storedTicket("b", "queued", {{"priority", 7}, {"goal", "乙"}, {"not_before", later}})}));
    // The expected entries are written out as text, which pins the order of the keys and the type
    // of each value, not just their contents.
    const auto a = [](int priority, int position) {
        return R"({"id":"a","goal":"甲","priority":)" + std::to_string(priority) + R"(,"position":)" +
               std::to_string(position) + R"(,"not_before":null,"eligible":true})";
    };
    const auto b = [&](int position) {
        return R"({"id":"b","goal":"乙","priority":7,"position":)" + std::to_string(position) +
               R"(,"not_before":")" + later + R"(","eligible":false})";
    };
    const std::string head = R"({"ok":true,"running":[],"capacity":0,"queued":[)";
    // b comes first with priority 7 although it may not start for an hour; a follows with 5.
    const std::string before = head + b(1) + "," + a(5, 2) + "]}";
    EXPECT_EQ(act("queue").dump(), before);
    // A QCoro task starts running when it is created, so all three ticks are under way before the
    // first is awaited.
    std::vector<QCoro::Task<Json>> ticks;
    for (int i = 0; i < 3; ++i)
        ticks.push_back(agent->handle("queue", Json::object()));
    for (auto& tick : ticks)
        EXPECT_EQ(run(std::move(tick)).dump(), before);

    // Priority 9 lifts a over b, so both positions change, including the one of b, which was not
    // touched itself.
    act("set_priority", {{"id", "a"}, {"priority", 9}});
    EXPECT_EQ(act("queue").dump(), head + a(9, 1) + "," + b(2) + "]}");
}

// A tick over a queue whose tickets all wait for their not_before looks at none of them again until
// something changes: every change that lets a ticket start, and the clock reaching a not_before, is
// still seen by the next tick.
TEST_F(SuperAgentTest, AHeldQueueStartsATicketOnceAChangeOrTheClockFreesIt) {
    // A ticket that has started keeps its place until the end of its case, so the check sees it
    // running however late it polls.
    holdChat();
    // One way for a held queue to become startable. `heldFor` is how many seconds ahead the
    // ticket's `not_before` lies, and `started` names the ticket that must run afterwards.
    struct Case {
        const char* name;
        qint64 heldFor;
        std::function<void()> change;
        // Empty: the new ticket.
        QString started;
    };
    // The first four cases hold the ticket for an hour, so just the change can free a start. The
    // last changes nothing and waits three seconds, which leaves the checks before it time to see
    // the ticket still held.
    const std::vector<Case> cases = {
        {"resume", 3600, [&] { act("resume", {{"id", "t-held"}}); }, "t-held"},
        {"defer by no time", 3600, [&] { act("defer", {{"id", "t-held"}, {"seconds", 0}}); }, "t-held"},
        {"new ticket", 3600, [&] { act("create_direct", {{"goal", "新的"}}); }, {}},
        {"restored file", 3600,
         [&] {
             store->writeJsonNow("super_tickets.json",
                                 Json::array({storedTicket("t-held", "queued", {{"not_before", u8(localIn(-60))}})}));
         },
         "t-held"},
        {"the clock", 3, [] {}, "t-held"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        seed({{"max_workers", 1}},
             Json::array({storedTicket("t-held", "queued", {{"not_before", u8(localIn(test.heldFor))}})}));
        // Each case gets a coordinator of its own; the worker of the case before goes with the old
        // one and does not take up the single place.
        restart();
        EXPECT_EQ(act("queue")["running"].size(), 0u);
        // The second tick looks at an unchanged queue and must still report the ticket as waiting.
        EXPECT_EQ(act("queue")["queued"][0]["eligible"], false);
        test.change();
        // Every poll is itself a tick, which is what gives the ticket its chance to start. The id
        // of a newly created ticket is not known here, so any ticket other than t-held will do.
        const auto started = [&] {
            const Json running = act("queue")["running"];
            if (running.size() != 1)
                return false;
            return test.started.isEmpty() ? running[0] != "t-held" : running[0] == u8(test.started);
        };
        EXPECT_TRUE(spinUntil(started, std::chrono::seconds(10)));
    }
    agent.reset();
    held.release("late");
    spin();
}

// The event log is never trimmed: a restart counts every line, resumes past the largest seq and shows
// the newest 200 as they are stored.
TEST_F(SuperAgentTest, ALongEventLogIsCountedAndItsNewestLinesShown) {
    // 300 old lines whose largest seq, 5000, sits in the middle. Reading just the last line, with
    // seq 300, or counting the lines would resume far too low.
    Json stored = Json::array();
    for (int i = 0; i < 300; ++i)
        stored.push_back({{"id", i + 1}, {"seq", i == 150 ? 5000 : i + 1}, {"topic", "super.old"}, {"n", i}});
    store->writeJsonNow("super_events.json", stored);
    Json describe = act("describe");
    EXPECT_EQ(describe["events"], 301);
    Json events = act("events")["events"];
    ASSERT_EQ(events.size(), 200u);
    EXPECT_EQ(events[0]["topic"], "super.agent.init");
    EXPECT_EQ(events[0]["seq"], 5001);
    EXPECT_EQ(events[1], stored[299]);
    EXPECT_EQ(events[199], stored[101]);

    restart();
    EXPECT_EQ(act("describe")["events"], 302);
    events = act("events")["events"];
    ASSERT_EQ(events.size(), 200u);
    // The second init line continues at 5002. The `id` goes by the line's place in the log
    // instead, so the first init line, after 300 stored ones, has 301.
    EXPECT_EQ(events[0]["seq"], 5002);
    EXPECT_EQ(events[1]["topic"], "super.agent.init");
    EXPECT_EQ(events[1]["id"], 301);
    EXPECT_EQ(events[2], stored[299]);
    // Appends are written on the pool; a coordinator that goes writes what is still waiting first.
    agent.reset();
    EXPECT_EQ(store->readRecordsNow("super_events").size(), 302u);
}

TEST_F(SuperAgentTest, TheCounterResumesPastEveryStoredNumberAfterARestart) {
    // The stored counter is far behind the numbers handed out below. Trusting it after the restart
    // could give an id twice.
    seed({{"max_workers", 0}, {"seq", 1}});
    const std::string first = act("create_direct", {{"goal", "a"}})["id"];
    const std::string second = act("create_direct", {{"goal", "b"}})["id"];
    const qint64 before = agent->seq();
    restart();
    const std::string third = act("create_direct", {{"goal", "c"}})["id"];
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    // `section('-', 1)` takes what follows the first dash of the id, which must be a number above
    // everything the old coordinator used.
    EXPECT_GT(qs(third).section('-', 1).toLongLong(), before);
    // The newest event belongs to the ticket just created, so the restart's init line is at index
    // 1.
    const Json events = act("events")["events"];
    EXPECT_GT(events[1]["seq"].get<qint64>(), before) << "the restart's init line";
}

TEST_F(SuperAgentTest, AFailedTicketWriteIsCountedAndWrittenAgainByTheNextQueueTick) {
    seed({{"max_workers", 0}});
    // Builds and loads the coordinator while files can still be written, so that the failure below
    // is the ticket's alone.
    act("describe");
    std::string id;
    {
        // Within this scope the ticket file cannot be written. The action still answers ok, and
        // the ticket lives on in memory.
        const FileSizeLimit full(64);
        const Json created = act("create_direct", {{"goal", "不能丢"}});
        EXPECT_EQ(created["ok"], true);
        id = created["id"];
    }
    const Json describe = act("describe");
    EXPECT_EQ(describe["persist_errors"], 1);
    EXPECT_EQ(describe["tickets"], 1);
    EXPECT_TRUE(store->readRecordsNow("super_tickets").empty());
    // Nothing has changed since the failed write, so it is the tick itself that must remember the
    // write is owed.
    act("queue");
    const Json stored = store->readRecordsNow("super_tickets");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["id"], id);
    EXPECT_EQ(stored[0]["goal"], "不能丢");
    // The last proof is a coordinator that knows the ticket from the file alone.
    restart();
    EXPECT_EQ(ticketOf(qs(id))["goal"], "不能丢");
}

// The ticket file keeps the texts of unchanged tickets between rewrites: after every change it must
// still hold each ticket exactly as it is now, in order, across the ends of the pieces the texts are
// kept in, tickets added at the end, a file restored by something else and a write that failed.
TEST_F(SuperAgentTest, TheTicketFileHoldsEveryTicketAsItIsNowAfterEachChange) {
    std::vector<std::string> ids;
    // `count` done tickets with `goal`, their ids the expected order.
    const auto stored = [&](int count, const std::string& goal, bool reversed = false) {
        // Refills `ids` along with the records, so the expected order always belongs to the file
        // last built. Reversed, 600 tickets run from t-599 down to t-0.
        Json tickets = Json::array();
        ids.clear();
        for (int i = 0; i < count; ++i) {
            ids.push_back("t-" + std::to_string(reversed ? count - 1 - i : i));
            tickets.push_back(storedTicket(qs(ids.back()), "done", {{"goal", goal}}));
        }
        return tickets;
    };
    seed({{"max_workers", 0}}, stored(600, "旧的"));
    // Picks the ticket by its place in the expected order, not by the number in its id: after the
    // reversed restore, index 599 is t-0.
    const auto attach = [&](size_t index) { act("attach", {{"id", ids[index]}, {"text", "跟进"}}); };
    // New tickets go to the end of the file, so the id is appended in the same place here.
    const auto create = [&] { ids.push_back(act("create_direct", {{"goal", "新的"}})["id"]); };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The indexes lie around 256, where one piece ends and the next begins. The steps build on
    // each other: after the shorter restore there are 300 tickets, so index 300 is the first one
    // created.
    const std::vector<Step> steps = {
        {"first of a piece", [&] { attach(0); }},
        {"last of a piece", [&] { attach(255); }},
        {"first of the next piece", [&] { attach(256); }},
        {"last of the list", [&] { attach(599); }},
        {"the same ticket twice",
         [&] {
             attach(300);
             attach(300);
         }},
        // The same number of tickets: nothing but the restore tells that every text is stale.
        {"restored elsewhere, reversed",
         [&] {
             store->writeJsonNow("super_tickets.json", stored(600, "恢复的", true));
             attach(599);
         }},
        {"restored elsewhere, shorter",
         [&] {
             store->writeJsonNow("super_tickets.json", stored(300, "再次恢复的"));
             attach(299);
         }},
        {"added at the end",
         [&] {
             create();
             attach(300);
             create();
             attach(0);
         }},
        {"a failed write, then one that lands",
         [&] {
             {
                 // The text of ticket 10 changes but does not reach the disk. The next write, made
                 // for ticket 280, has to bring both.
                 const FileSizeLimit full(64);
                 attach(10);
             }
             attach(280);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        std::string expected = "[";
        for (const std::string& id : ids) {
            // The expected text is put together from the tickets in memory and compared byte for
            // byte with the file, so a missing comma, a swapped pair or a stale text all show.
            const SuperTicket* ticket = agent->ticket(qs(id));
            ASSERT_NE(ticket, nullptr) << id;
            expected += (expected.size() > 1 ? "," : "") + dumpLenient(ticket->toJson());
        }
        expected += "]";
        EXPECT_EQ(fileBytes(store->file("super_tickets.json")).toStdString(), expected);
    }
    // Of all the writes in this test exactly one was made to fail, and the later success does not
    // take it off the count.
    EXPECT_EQ(act("describe")["persist_errors"], 1);
}

TEST_F(SuperAgentTest, TheDeadlineScanStallsThenFails) {
    // 200 seconds old, past the 180 seconds that the stored mandate allows.
    const QString old = QDateTime::currentDateTime().addSecs(-200).toString(Qt::ISODateWithMs);
    seed({{"max_workers", 0}}, Json::array({storedTicket("t-late", "running", {{"created_at", u8(old)}}),
                                            storedTicket("t-fresh", "running", {{"created_at", u8(localIn(0))}}),
                                            storedTicket("t-junk", "stalled", {{"created_at", "yesterday"}})}));
    // Of the three tickets just t-late is over its limit. t-fresh was created a moment ago, and
    // "yesterday" cannot be read as a time, so t-junk has no age to judge.
    EXPECT_EQ(act("watchdog")["flagged"].dump(), R"(["t-late"])");
    const Json stalled = ticketOf("t-late");
    EXPECT_EQ(stalled["status"], "stalled");
    EXPECT_EQ(stalled["replanned"], true);
    EXPECT_TRUE(qs(stalled["watchdog_notes"][0]).endsWith(" 触发：超过 Mandate 时限 180s"));
    EXPECT_EQ(stalled["history"].back(), "[Watchdog re-plan] 检测到超过 Mandate 时限 180s，请换一种思路重新分析目标，给出与上一轮不同的结果。");
    // The same ticket is flagged again because its creation time has not moved. It has had its one
    // new plan, marked by `replanned`, so this time it fails instead of stalling.
    EXPECT_EQ(act("watchdog")["flagged"].dump(), R"(["t-late"])");
    const Json failed = ticketOf("t-late");
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["watchdog_notes"].back(), "超过时限且已 re-plan，如实标记 failed");
}

}  // namespace
