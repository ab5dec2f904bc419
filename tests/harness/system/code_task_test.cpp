/*
 * Sends code_task payloads through a whole embedded backend and checks both the reply and the
 * sandbox_result event that goes with it. The fixture subscribes to the backend's hot-path events
 * during set-up and collects them; the tests then pick out the sandbox results. An event may come
 * later than its reply, so a test that expects one spins the event loop until it is there.
 * Evaluations and self-tests emit one result each, while descriptions, refusals, shell commands
 * and environment reports emit none.
 */
#include "harness/system/code_task.h"

#include <QDir>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/backend/embedded_backend.h"
#include "harness/shell/shell_runner.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// Records every hot-path event of the backend as it is emitted.
class CodeTaskTest : public test::BackendFixture {
protected:
    // The base class must run first, since it provides the backend whose signal is connected here.
    // Connecting before the test body starts means that no event of a dispatch is missed.
    void SetUp() override {
        BackendFixture::SetUp();
        QObject::connect(backend.get(), &EmbeddedBackend::hotPathEvent,
                         [this](const Json& event) { events.push_back(event); });
    }

    // The signal carries other topics as well, so counting the collected events directly would
    // give wrong numbers.
    Json results() const {
        Json picked = Json::array();
        for (const Json& e : events) {
            if (e["topic"] == "sandbox_result")
                picked.push_back(e);
        }
        return picked;
    }

    Json events = Json::array();
};

TEST_F(CodeTaskTest, QueryDescribesTheLoadedSandbox) {
    // A payload without an action is treated like describe.
    for (const Json& payload : {Json::object(), Json{{"action", "describe"}}}) {
        const Json reply = dispatch("code_task", payload);
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["backend"], kBuiltinBackend);
        EXPECT_EQ(reply["isolate"], true);
        EXPECT_EQ(reply["cubes"], Json({"eval_expression", "run_test", "file_read", "sql_query"}));
        EXPECT_EQ(reply["allowDegrade"], false);
        EXPECT_TRUE(qs(reply["note"]).contains("assets/schema/cube_schema.json"));
    }
    EXPECT_TRUE(results().empty());
}

TEST_F(CodeTaskTest, SandboxOperationsAnswerAndEmitOneResultEach) {
    struct Case {
        Json payload;
        bool ok;
        QString stdoutStart;
        const char* cube;
    };
    // The first row gives both fields, and code wins: 2*3 answers 6, where the expression would
    // give 2. The second needs operator precedence, 2 + 12 = 14. A remainder by zero is an
    // ordinary answer with ok false, so it emits an event too. run_test and selftest lead to the
    // same cube.
    const Case cases[] = {
        {{{"action", "eval"}, {"expression", "1+1"}, {"code", "2*3"}}, true, "6", "eval_expression"},
        {{{"action", "run"}, {"expression", "2 + 3 * 4"}}, true, "14", "eval_expression"},
        {{{"action", "run"}, {"code", "5 % 0"}}, false, "", "eval_expression"},
        {{{"action", "run_test"}}, true, "内置沙箱自测：全部通过", "run_test"},
        {{{"action", "selftest"}}, true, "内置沙箱自测：全部通过", "run_test"},
    };
    size_t emitted = 0;
    for (const Case& c : cases) {
        const Json reply = dispatch("code_task", c.payload);
        EXPECT_EQ(reply["ok"], c.ok) << reply.dump();
        EXPECT_TRUE(qs(reply["stdout"]).startsWith(c.stdoutStart)) << reply.dump();
        EXPECT_EQ(reply["cube"], c.cube);
        if (!c.ok) {
            EXPECT_TRUE(qs(reply["error"]).startsWith("执行异常: ")) << reply.dump();
        }
        // The outcome of the wait is not looked at; the exact count below decides, and it also
        // catches a second event for an earlier call.
        test::spinUntil([&] { return results().size() == emitted + 1; });
        ASSERT_EQ(results().size(), ++emitted) << c.payload.dump();
        Json event = results().back();
        // Apart from its topic the event equals the reply. Comparing the dumps includes the order
        // of the keys.
        event.erase("topic");
        EXPECT_EQ(event.dump(), reply.dump());
    }
}

TEST_F(CodeTaskTest, ARefusalIsReportedByTheDispatcherWithoutAnEvent) {
    // With neither expression nor code there is nothing to evaluate. This ends as a refusal that
    // the dispatcher turns into an error text, unlike the remainder by zero above, which the
    // sandbox answers itself.
    const Json reply = dispatch("code_task", {{"action", "eval"}});
    EXPECT_EQ(reply.dump(),
              Json({{"ok", false}, {"error", "code_task 执行失败：RefusalError: Refusal[empty]: 表达式为空"}})
                  .dump());
    // A window: no result event may follow the refusal.
    test::spin();
    EXPECT_TRUE(results().empty());
}

TEST_F(CodeTaskTest, ShellAndEnvReport) {
    const Json shell = dispatch("code_task", {{"action", "shell"}, {"command", "echo hi"}});
    EXPECT_EQ(shell["ok"], true);
    EXPECT_EQ(shell["stdout"], "hi\n");
    EXPECT_EQ(shell["real"], true);

    const Json report = dispatch("code_task", {{"action", "env_report"}});
    EXPECT_EQ(report["environment"], "内置沙箱");
    EXPECT_EQ(report["single_environment"], true);
    EXPECT_TRUE(report.contains("ok"));
    EXPECT_TRUE(results().empty());
}

TEST_F(CodeTaskTest, SandboxFilesResolveBelowTheSandboxFolder) {
    const QString root = backend->shellRunner().sandboxRoot();
    // A relative path, with or without a leading "./", is placed below the sandbox root; an
    // absolute one is returned as it is.
    EXPECT_EQ(backend->codeTask()._resolveSandboxFile("./m/a.obj"), root + "/m/a.obj");
    EXPECT_EQ(backend->codeTask()._resolveSandboxFile("a.obj"), root + "/a.obj");
    EXPECT_EQ(backend->codeTask()._resolveSandboxFile("/tmp/a.obj"), "/tmp/a.obj");
}

}  // namespace
