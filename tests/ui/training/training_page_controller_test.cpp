/*
 * Tests the training page's logic with scripted replies: loading and saving a sandbox policy,
 * switching the environment, counting the corpus and running a distillation. A test sets the
 * answer function, runs an operation and reads the page, its toasts and the recorded calls.
 * Operations ending in "Now" are awaited with run(); the plain ones start in the background and
 * are followed by spinning the event loop, with replies held back where the state in between
 * matters. In the tables a null reply stands for a request that throws, as opposed to one the
 * backend refuses. The persona store and the scripted requests outlive each page that make()
 * builds.
 */
#include "ui/training/training_page_controller.h"

#include <QSignalSpy>

#include "harness/core/async.h"
#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;
using pavlune::test::spinUntil;

namespace {

// A request that fails as the bridge's time limit does.
[[noreturn]] Json timedOut() {
    // Declared to return Json although it only throws, so that it can stand beside a real reply in
    // a conditional expression.
    throw TimeoutError(QStringLiteral("rpc 请求超时（timeout 45 s）"));
}

// The default environment differs from the one a new page shows, so a test can tell a loaded
// policy from the page's start values.
Json policyReply(Json quota, const char* environment = "远端沙箱（SSH）") {
    Json reply{{"ok", true}, {"environment", environment}, {"gates", Json::object()}};
    // A null quota leaves "gates" an empty object: the policy is valid but says nothing of limits.
    if (!quota.is_null())
        reply["gates"]["quota"] = std::move(quota);
    return reply;
}

class TrainingPageTest : public ::testing::Test {
protected:
    // Gives each table case a page with default values and an empty call list. The store, the
    // answer function and the hold flag are not reset, so a case that depends on them sets them
    // itself.
    void make() {
        requests.calls.clear();
        TrainingServices services;
        // Reads the fixture's flag at each call, so changing it later changes what the page
        // reports.
        services.connected = [this] { return connected; };
        page = std::make_unique<TrainingPageController>(store, std::move(services), requests.request());
        toasts = std::make_unique<QSignalSpy>(page.get(), &TrainingPageController::toast);
    }
    void SetUp() override { make(); }
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last().first().toString(); }
    bool lastWasError() const { return !toasts->isEmpty() && toasts->last().at(1).toBool(); }

    // Declared before the page, which uses it and the requests, so both are still there when the
    // page is destroyed.
    PersonaStore store{std::make_shared<MemorySecretStore>()};
    ScriptedRequests requests;
    bool connected = true;
    std::unique_ptr<TrainingPageController> page;
    std::unique_ptr<QSignalSpy> toasts;
};

TEST_F(TrainingPageTest, StartsWithTheDefaults) {
    EXPECT_EQ(page->environment(), "内置沙箱");
    EXPECT_EQ(page->environments(), (QStringList{"内置沙箱", "远端沙箱（SSH）", "工作区沙箱"}));
    EXPECT_EQ(QStringList({page->cpu(), page->memory(), page->timeout(), page->exceedAction()}),
              (QStringList{"50", "128", "5", "refuse"}));
    EXPECT_EQ(page->policySource(), "默认值");
    EXPECT_TRUE(page->connected());
    connected = false;
    EXPECT_FALSE(page->connected());
    // The minimum of 3 pairs applies until a reply brings another one.
    EXPECT_TRUE(page->corpusText().startsWith("对话消息 0 条 · 可蒸馏问答 0 对 · 工作轨迹 0 条，满 3 对即可蒸馏。"));
}

TEST_F(TrainingPageTest, LoadingThePolicy) {
    // The fields hold "7" and "kill" before the load, so the expected values show what was
    // overwritten. A quota with missing numbers sets them to 50, 128 and 5, and the unknown action
    // "stop" becomes "refuse". Without any quota the fields stay as they are, yet the source still
    // counts as real. A refused, misshapen or failed load changes only the source text.
    const struct {
        const char* name;
        Json reply;  // null: the request fails
        QStringList fields;  // environment, cpu, memory, timeout, action, source
    } cases[] = {
        {"full",
         policyReply({{"cpu_percent", 80}, {"memory_mb", 512}, {"timeout_seconds", 30}, {"action_on_exceed", "kill"}}, "TCP 桥"),
         {"TCP 桥", "80", "512", "30", "kill", "真实策略"}},
        {"missingValues", policyReply({{"action_on_exceed", "stop"}}), {"远端沙箱（SSH）", "50", "128", "5", "refuse", "真实策略"}},
        {"noQuota", policyReply(nullptr), {"远端沙箱（SSH）", "7", "7", "7", "kill", "真实策略"}},
        {"noEnvironment", Json{{"ok", true}}, {"内置沙箱", "7", "7", "7", "kill", "真实策略"}},
        {"refused", Json{{"ok", false}, {"error", "x"}}, {"内置沙箱", "7", "7", "7", "kill", "默认值（后端未就绪）"}},
        {"notAMap", Json::array(), {"内置沙箱", "7", "7", "7", "kill", "默认值（后端未就绪）"}},
        {"failed", Json(), {"内置沙箱", "7", "7", "7", "kill", "默认值（后端未就绪）"}},
    };
    for (const auto& c : cases) {
        make();
        page->setCpu("7");
        page->setMemory("7");
        page->setTimeout("7");
        page->setExceedAction("kill");
        requests.answer = [&](const QString&, const Json&) { return c.reply.is_null() ? timedOut() : c.reply; };
        run(page->loadPolicy());
        EXPECT_EQ(QStringList({page->environment(), page->cpu(), page->memory(), page->timeout(), page->exceedAction(),
                               page->policySource()}),
                  c.fields)
            << c.name;
    }
}

TEST_F(TrainingPageTest, SwitchingTheEnvironment) {
    // The starred name shows that the environment named in the reply wins over the one asked for;
    // a reply without a name confirms the requested one. A refusal or a failure leaves the old
    // environment.
    const struct {
        const char* name;
        Json reply;
        QString environment;
        QString toast;
    } cases[] = {
        {"confirmed", Json{{"ok", true}, {"environment", "工作区沙箱*"}}, "工作区沙箱*", "环境已切换为「工作区沙箱*」"},
        {"confirmedWithoutName", Json{{"ok", true}}, "工作区沙箱", "环境已切换为「工作区沙箱」"},
        {"refused", Json{{"ok", false}, {"error", "名称太长"}}, "内置沙箱", "切换环境失败：名称太长"},
        {"notAMap", Json("x"), "内置沙箱", "切换环境失败：后端返回异常"},
        {"failed", Json(), "内置沙箱", "切换环境失败：rpc 请求超时（timeout 45 s）"},
    };
    for (const auto& c : cases) {
        make();
        // The store is kept between cases. Without this line the refused case would still find the
        // environment confirmed by the case before it.
        store.setSandboxEnvironment("内置沙箱");
        requests.answer = [&](const QString&, const Json&) { return c.reply.is_null() ? timedOut() : c.reply; };
        run(page->applyEnvironmentNow("工作区沙箱"));
        EXPECT_EQ(requests.calls.last(), R"(rpc {"action":"sandbox_policy_set","environment":"工作区沙箱"})") << c.name;
        EXPECT_EQ(page->environment(), c.environment) << c.name;
        EXPECT_EQ(store.sandboxEnvironment(), c.environment) << c.name;  // the store follows only a confirmation
        EXPECT_EQ(lastToast(), c.toast) << c.name;
        EXPECT_EQ(lastWasError(), c.environment == "内置沙箱") << c.name;
    }
    const qsizetype sent = requests.calls.size();
    page->applyEnvironment(page->environment());  // the one shown: nothing is sent
    EXPECT_EQ(requests.calls.size(), sent);
}

TEST_F(TrainingPageTest, SavingTheQuota) {
    // The page checks only that each field is a whole number without a sign. " 080 " is trimmed
    // and sent as 80, and 0 is sent too, because the range is the backend's to judge. Letters, a
    // decimal point or a minus sign stop the save before any request.
    const struct {
        const char* name;
        QStringList fields;  // cpu, memory, timeout
        Json reply;          // null: the request fails
        QString toast;
        bool sent;
    } cases[] = {
        {"saved", {" 080 ", "256", "10"},
         Json{{"ok", true}, {"quota", {{"cpu_percent", 80}, {"memory_mb", 256}, {"timeout_seconds", 10}, {"action_on_exceed", "kill"}}}},
         "策略已保存：CPU ≤80% · 内存 ≤256MB · 超时 10s · 超限 kill", true},
        {"savedWithoutQuota", {"1", "16", "1"}, Json{{"ok", true}}, "策略已保存", true},
        {"zeroGoesToTheBackend", {"0", "16", "1"}, Json{{"ok", false}, {"error", "CPU 上限需在 1~100 之间"}},
         "保存失败：CPU 上限需在 1~100 之间", true},
        {"notAMap", {"1", "16", "1"}, Json(3), "保存失败：后端返回异常", true},
        {"failed", {"1", "16", "1"}, Json(), "保存失败：rpc 请求超时（timeout 45 s）", true},
        {"letters", {"abc", "16", "1"}, Json{{"ok", true}}, "CPU / 内存 / 超时必须是整数", false},
        {"decimal", {"1", "16.5", "1"}, Json{{"ok", true}}, "CPU / 内存 / 超时必须是整数", false},
        {"negative", {"1", "16", "-1"}, Json{{"ok", true}}, "CPU / 内存 / 超时必须是整数", false},
    };
    for (const auto& c : cases) {
        make();
        page->setCpu(c.fields[0]);
        page->setMemory(c.fields[1]);
        page->setTimeout(c.fields[2]);
        page->setExceedAction("kill");
        requests.answer = [&](const QString&, const Json&) { return c.reply.is_null() ? timedOut() : c.reply; };
        run(page->savePolicyNow());
        EXPECT_EQ(requests.calls.size(), c.sent ? 1 : 0) << c.name;
        if (c.sent) {
            // A recorded call is the topic, a space and the JSON text. Everything after the first
            // space is taken, so spaces inside the JSON do no harm.
            const Json payload = parseJson(requests.calls.last().section(' ', 1).toUtf8());
            EXPECT_EQ(payload["cpu_percent"], c.fields[0].trimmed().toInt()) << c.name;
            EXPECT_EQ(payload["action_on_exceed"], "kill") << c.name;
        }
        EXPECT_EQ(lastToast(), c.toast) << c.name;
        EXPECT_EQ(page->cpu(), c.fields[0]) << c.name;  // the field keeps what was typed
        // A confirmed save means the page now shows what the backend holds; any other outcome
        // leaves the source as it was.
        EXPECT_EQ(page->policySource(), c.toast.startsWith("策略已保存") ? "真实策略" : "默认值") << c.name;
        EXPECT_FALSE(page->saving()) << c.name;
    }
}

// The environment goes with the quota only once the page knows the backend's: after a failed load a
// save must not move the backend off the environment it runs in (SSH, say) to the page's default.
TEST_F(TrainingPageTest, AQuotaSaveSendsOnlyAKnownEnvironment) {
    // Reading the policy fails while writing it works, so the page saves without having learned
    // the environment. The expected call therefore has no environment in it.
    requests.answer = [](const QString&, const Json& payload) {
        return actionOf(payload) == "sandbox_policy" ? timedOut() : Json{{"ok", true}};
    };
    run(page->loadPolicy());
    run(page->savePolicyNow());
    EXPECT_EQ(requests.calls.last(),
              R"(rpc {"action":"sandbox_policy_set","cpu_percent":50,"memory_mb":128,"timeout_seconds":5,"action_on_exceed":"refuse"})");
    EXPECT_EQ(page->policySource(), "真实策略");

    // Now the read succeeds and names the remote environment, which the next save has to carry
    // along.
    requests.answer = [](const QString&, const Json& payload) {
        return actionOf(payload) == "sandbox_policy" ? policyReply(nullptr) : Json{{"ok", true}};
    };
    run(page->loadPolicy());
    run(page->savePolicyNow());
    EXPECT_TRUE(requests.calls.last().endsWith(R"("environment":"远端沙箱（SSH）"})")) << requests.calls.last().toStdString();
    // A confirmed switch also makes the environment known, and the save after it must send the new
    // name instead of the loaded one.
    run(page->applyEnvironmentNow("工作区沙箱"));
    run(page->savePolicyNow());
    EXPECT_TRUE(requests.calls.last().endsWith(R"("environment":"工作区沙箱"})")) << requests.calls.last().toStdString();
}

TEST_F(TrainingPageTest, OneSaveAtATime) {
    // Held replies keep the first save unfinished. The call itself is recorded at once, so a
    // second request would be counted below even though nothing has been answered.
    requests.hold = true;
    page->savePolicy();
    EXPECT_TRUE(page->saving());
    page->savePolicy();
    EXPECT_EQ(requests.calls.size(), 1);
    requests.release();
    // savePolicy() gives the test nothing to await, so it waits for the flag that the finished
    // save clears.
    ASSERT_TRUE(spinUntil([&] { return !page->saving(); }));
}

TEST_F(TrainingPageTest, CountingTracesAndTheCorpus) {
    // A count of 12.9 is cut to 12, and traces are counted by the length of the array whatever it
    // holds. In "wrongShapes" the text "many" and the string "12" both count as 0, and the missing
    // minimum becomes 3.
    const struct {
        const char* name;
        Json traces;
        Json describe;
        QString text;
    } cases[] = {
        {"counted", Json{{"ok", true}, {"data", Json::array({1, 2})}},
         Json{{"ok", true}, {"data", {{"harness", {{"dialog_turns", 12.9}, {"distill_pairs", 4}, {"distill_min_pairs", 5}}}}}},
         "对话消息 12 条 · 可蒸馏问答 4 对 · 工作轨迹 2 条，满 5 对"},
        {"wrongShapes", Json{{"ok", true}, {"data", "many"}},
         Json{{"ok", true}, {"data", {{"harness", {{"dialog_turns", "12"}}}}}}, "对话消息 0 条 · 可蒸馏问答 0 对 · 工作轨迹 0 条，满 3 对"},
        {"failed", Json(), Json(), "对话消息 0 条 · 可蒸馏问答 0 对 · 工作轨迹 0 条，满 9 对"},
    };
    for (const auto& c : cases) {
        // Two requests share this function: the one whose action is "traces" gets the trace list,
        // any other the corpus description.
        requests.answer = [&](const QString&, const Json& payload) {
            const Json& reply = actionOf(payload) == "traces" ? c.traces : c.describe;
            return reply.is_null() ? timedOut() : reply;
        };
        make();
        // A failed count keeps the minimum it had.
        if (c.describe.is_null()) {
            // Loads a minimum of 9 and 3 dialogue turns first. After the failure the turns must be
            // back at 0 while the 9 remains, so the two are told apart.
            requests.answer = [](const QString&, const Json&) {
                return Json{{"ok", true}, {"data", {{"harness", {{"distill_min_pairs", 9}, {"dialog_turns", 3}}}}}};
            };
            run(page->loadCorpus());
            // The return type is written out because the body has no return statement; it would
            // otherwise be deduced as void.
            requests.answer = [](const QString&, const Json&) -> Json { timedOut(); };
        }
        run(page->loadTraces());
        run(page->loadCorpus());
        // The page's text goes on after the minimum, so only its beginning is compared.
        EXPECT_TRUE(page->corpusText().startsWith(c.text)) << c.name << " " << page->corpusText().toStdString();
    }
}

TEST_F(TrainingPageTest, RunningTheDistillation) {
    // An empty data object still counts as success, with a standard name and zero counts, but
    // missing data is an error. The backend's own refusal is shown word for word; only a failed
    // request gets a prefix.
    const struct {
        const char* name;
        Json reply;
        QString resultName;
        QString resultLine;
        QString error;
    } cases[] = {
        {"done", Json{{"ok", true}, {"data", {{"name", "pack-1"}, {"pairs", 8}, {"topics", 3}, {"corpus_turns", 20}}}},
         "pack-1", "问答对 8 条 · 话题簇 3 个 · 蒸馏语料 20 轮", ""},
        {"noName", Json{{"ok", true}, {"data", Json::object()}}, "知识蒸馏包", "问答对 0 条 · 话题簇 0 个 · 蒸馏语料 0 轮", ""},
        {"tooFew", Json{{"ok", false}, {"error", "可蒸馏问答不足 3 对"}}, "", "", "可蒸馏问答不足 3 对"},
        {"noData", Json{{"ok", true}}, "", "", "后端返回了非预期结构"},
        {"notAMap", Json::array(), "", "", "后端返回了非预期结构"},
        {"failed", Json(), "", "", "蒸馏失败：rpc 请求超时（timeout 45 s）"},
    };
    for (const auto& c : cases) {
        make();
        // A result already shown stays during the run and goes with a failure.
        requests.answer = [](const QString&, const Json&) { return Json{{"ok", true}, {"data", {{"name", "old"}}}}; };
        run(page->runDistillNow());
        requests.answer = [&](const QString&, const Json&) { return c.reply.is_null() ? timedOut() : c.reply; };
        // Set only after the first run has finished, since run() would otherwise wait for a reply
        // that is never released.
        requests.hold = true;
        page->runDistill();
        EXPECT_TRUE(page->distilling()) << c.name;
        EXPECT_EQ(page->resultName(), "old") << c.name;
        requests.release();
        ASSERT_TRUE(spinUntil([&] { return !page->distilling(); })) << c.name;
        // Each failing case starts from the result "old", so no result here means it was removed
        // and not merely absent.
        EXPECT_EQ(page->hasResult(), !c.resultName.isEmpty()) << c.name;
        EXPECT_EQ(page->resultName(), c.resultName) << c.name;
        EXPECT_EQ(page->resultLine(), c.resultLine) << c.name;
        EXPECT_EQ(page->lastError(), c.error) << c.name;
        EXPECT_EQ(requests.calls.last(), R"(distill {"action":"run"})") << c.name;
    }
}

// A reply that arrives after the page closed changes nothing and shows nothing.
TEST_F(TrainingPageTest, RepliesAfterClosingAreDropped) {
    requests.answer = [](const QString&, const Json& payload) {
        return actionOf(payload) == "sandbox_policy" ? policyReply({{"cpu_percent", 99}}) : Json{{"ok", true}};
    };
    // Must come before start(), so that no reply can arrive while the page is still open.
    requests.hold = true;
    page->start();
    page->applyEnvironment("工作区沙箱");
    page->close();
    EXPECT_FALSE(page->teacher()->shown());
    requests.release();
    // Waits until every held reply has been let through. Without this the checks below would pass
    // simply because nothing had arrived yet.
    ASSERT_TRUE(spinUntil([&] { return requests.waiting == 0; }));
    // The policy reply says 99, so 50 shows that it was dropped; the confirmed switch likewise
    // leaves the environment alone.
    EXPECT_EQ(page->cpu(), "50");
    EXPECT_EQ(page->environment(), "内置沙箱");
    EXPECT_EQ(toasts->count(), 0);
    // All four were sent before closing, the switch among them, and the late replies set off no
    // further request.
    EXPECT_EQ(requests.calls.size(), 4);
}

}  // namespace
