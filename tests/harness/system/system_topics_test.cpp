/*
 * Dispatches the backend's system topics, such as capabilities, status, perception, traces, update
 * check and rpc, and compares the replies field by field. Most tests run on a fixture that boots
 * the kernel; one uses a backend that has not booted, to see what is reported before that. Several
 * replies are checked for the order of their keys as well as for values. Tests of the update check
 * and the sandbox put their own service or shell into the backend before they dispatch.
 */
#include "harness/system/system_topics.h"

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/backend/embedded_backend.h"
#include "harness/store/harness_store.h"
#include "services/update_service.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

using SystemTopicsTest = test::BootingBackendFixture;

using SystemTopicsBeforeBootTest = test::BeforeBootBackendFixture;

// Returns the keys in the order in which the reply holds them, so an expectation on the result
// fixes the order too.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

TEST_F(SystemTopicsBeforeBootTest, CapabilityNegotiationBeforeTheKernelBoots) {
    const Json reply = dispatch("capability_negotiation");
    const std::vector<std::string> keys = keysOf(reply);
    // Only the first 17 keys are compared as a block; the reply has more, and the last one is
    // checked separately below. The reply must have at least 17 keys for this range to be valid.
    const std::vector<std::string> head(keys.begin(), keys.begin() + 17);
    EXPECT_EQ(head, (std::vector<std::string>{"ok", "name", "version", "transport", "runtime", "backend",
                                              "python", "control_domains", "hot_path_topics",
                                              "multimodal_channels", "realtime_categories", "ready", "tools",
                                              "streaming", "local_inference", "data_dir", "plugin_kernel"}));
    EXPECT_EQ(reply["name"], "pavlune-in-process-harness");
    EXPECT_EQ(reply["control_domains"].size(), 31u);
    EXPECT_EQ(reply["hot_path_topics"].size(), 4u);
    // Before the boot the reply still has the kernel's and the agent's sections, with zeros and
    // false in them, so a reader need not handle missing keys.
    EXPECT_EQ(reply["plugin_kernel"]["booted"], false);
    EXPECT_EQ(reply["plugin_kernel"]["mounted"], 0);
    EXPECT_EQ(reply["plugin_kernel"]["seams"], 0);
    EXPECT_EQ(reply["super_agent"]["initialized"], false);
    EXPECT_EQ(reply["data_dir"], store->root().toStdString());
    EXPECT_EQ(keysOf(reply).back(), "ui_customization");
}

TEST_F(SystemTopicsTest, StatusHasNoOkAndListsTheHandlers) {
    const Json reply = dispatch("status");
    EXPECT_FALSE(reply.contains("ok"));
    EXPECT_EQ(reply["status"], "ok");
    // The count equals that of the control domains in the capability reply. Checking the first and
    // the last entry pins the order of the list at both ends.
    ASSERT_EQ(reply["handlers"].size(), 31u);
    EXPECT_EQ(reply["handlers"][0], "control/capability_negotiation");
    EXPECT_EQ(reply["handlers"][30], "control/echo");
    EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"status", "pid", "transport", "handlers", "tools",
                                                       "debug", "kernel_booted", "kernel_mounted"}));
}

TEST_F(SystemTopicsTest, ReloadAndDependencies) {
    // The whole text is compared, so a change of wording or of key order shows up here.
    EXPECT_EQ(
        dispatch("reload").dump(),
        R"({"ok":true,"reloaded":true,"message":"内嵌后端常驻，无需重载；策略与文件在下次请求时重新读取。"})");
    const Json deps = dispatch("dependency_event");
    EXPECT_EQ(deps["installed"].size(), 6u);
    EXPECT_TRUE(deps["missing"].empty());
}

TEST_F(SystemTopicsTest, PerceptionIsAHostSnapshot) {
    const Json reply = dispatch("perception_event");
    EXPECT_EQ(reply["source"], "device-local-real");
    EXPECT_EQ(reply["platform"], "linux");
    // These two must be present with the value null. The key is tested first because indexing a
    // const object with a missing key is not allowed.
    EXPECT_TRUE(reply.contains("memory_kb") && reply["memory_kb"].is_null());
    EXPECT_TRUE(reply.contains("workspace_free_kb") && reply["workspace_free_kb"].is_null());
    EXPECT_GE(reply["cpu_count"].get<int>(), 1);
    EXPECT_FALSE(reply["hostname"].get<std::string>().empty());
    EXPECT_TRUE(reply["network_interfaces"].is_array());
    // A host may have no address at all, in which case the loops check nothing. Where there are
    // some, the loopback ones must have been left out.
    for (const Json& nic : reply["network_interfaces"]) {
        for (const Json& address : nic["addresses"]) {
            EXPECT_NE(address, "127.0.0.1");
            EXPECT_NE(address, "::1");
        }
    }
    EXPECT_EQ(reply["not_collected"].size(), 6u);
    EXPECT_EQ(keysOf(reply).back(), "note");
}

TEST_F(SystemTopicsTest, ResponsibilityTraceListsStoredTraces) {
    Json reply = dispatch("responsibility_trace");
    EXPECT_TRUE(reply["traces"].empty());
    // The reply names the file even while there are no traces.
    EXPECT_EQ(reply["file"], (store->root() + "/work_traces.json").toStdString());
    // Appending answers with the new trace's id, 1 for the first, and the id is stored in front of
    // the caller's fields.
    EXPECT_EQ(run(backend->system()._appendTrace(Json{{"kind", "work"}, {"task", "t"}})), 1);
    reply = dispatch("responsibility_trace");
    ASSERT_EQ(reply["traces"].size(), 1u);
    EXPECT_EQ(reply["traces"][0].dump(), R"({"id":1,"kind":"work","task":"t"})");
}

TEST_F(SystemTopicsTest, UpdateStatusReportsTheReleaseCheck) {
    // Answers each request with the same release, whatever path is asked for. Version 99.0 stands
    // far above the running one, and the asset's name fits the architecture set below.
    test::LoopbackHttpServer server([](const test::HttpRequest&) {
        return test::HttpAnswer{
            200,
            {},
            R"({"tag_name":"v99.0","assets":[{"name":"x-linux-x86_64.tar.gz","browser_download_url":"https://d/x","size":5}]})"};
    });
    ReleaseRepository repo;
    repo.api = server.url("");
    // Fixed here so that the choice of the asset does not depend on the machine running the test.
    repo.architecture = "x86_64";
    backend->system().setReleaseCheck(std::make_shared<UpdateService>(repo));
    Json reply = dispatch("update_status");
    // A successful check has exactly these keys and no error. The apk_url key holds the address of
    // the chosen asset, here a Linux archive.
    EXPECT_EQ(keysOf(reply),
              (std::vector<std::string>{"ok", "current", "latest", "available", "apk_url", "size", "notes"}));
    EXPECT_EQ(reply["available"], true);
    EXPECT_EQ(reply["apk_url"], "https://d/x");

    // Nothing is expected to listen on port 1, so the connection fails. The topic must then still
    // answer, with ok and available false and the error text, instead of failing as a whole.
    repo.api = QUrl("http://127.0.0.1:1");
    backend->system().setReleaseCheck(std::make_shared<UpdateService>(repo));
    reply = dispatch("update_status");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["available"], false);
    EXPECT_TRUE(reply.contains("error"));
}

TEST_F(SystemTopicsTest, RpcPolicyActions) {
    // 0 lies just below the permitted range of 1 to 100 and is refused with a text. The next two
    // calls set an environment and read it back through a separate action.
    EXPECT_EQ(dispatch("rpc", Json{{"action", "sandbox_policy_set"}, {"cpu_percent", 0}})["error"],
              "CPU 上限需在 1~100 之间");
    EXPECT_EQ(dispatch("rpc", Json{{"action", "sandbox_policy_set"}, {"environment", "TCP 桥"}})["ok"], true);
    EXPECT_EQ(dispatch("rpc", Json{{"action", "sandbox_policy"}})["environment"], "TCP 桥");
    EXPECT_EQ(dispatch("rpc", Json{{"action", "sandbox_check"}, {"value", "socket"}})["allowed"], false);
}

// The order of the calls is the point here: status, then selftest, then status again on the same
// shell.
TEST_F(SystemTopicsTest, RpcStatusDoesNotWaitForTheSandboxButSelftestDoes) {
    SandboxedShell fresh;
    backend->setSandbox(fresh);
    const Json status = dispatch("rpc", Json{{"action", "status"}});
    // One check that is false makes the status degraded, though the other five hold. The dumps are
    // compared, so the order of the checks counts.
    EXPECT_EQ(status.dump(), Json({{"ok", false},
                                   {"status", "degraded"},
                                   {"checks",
                                    {{SystemTopics::kSandboxCheck, false},
                                     {"store_writable", true},
                                     {"safe_expression", true},
                                     {"tool_registry", true},
                                     {"trajectory", true},
                                     {"cancel_token", true}}},
                                   {"not_covered", {"streaming"}}})
                                 .dump());
    // Asking for the status must not have started the loading as a side effect that was waited
    // for.
    EXPECT_FALSE(fresh.isLoaded());

    // The self-test waits for the sandbox to load, so its check now holds, and the status asked
    // afterwards is ok too.
    const Json selftest = dispatch("rpc", Json{{"action", "selftest"}});
    EXPECT_EQ(selftest["ok"], true);
    EXPECT_EQ(selftest["status"], "ok");
    EXPECT_EQ(selftest["checks"][SystemTopics::kSandboxCheck], true);
    EXPECT_EQ(dispatch("rpc", Json{{"action", "status"}})["status"], "ok");
}

// A loader for the shell whose contract can be parsed but names no cubes.
QCoro::Task<CubeContract> emptyContract() {
    co_return CubeContract::parse(Json::parse(R"({"cubes": {}})"));
}

// Loading succeeds here, so the sandbox check cannot pass merely because a contract is there:
// without operations the report is degraded. The cancel token's test does not depend on the
// sandbox and still holds.
TEST_F(SystemTopicsTest, AContractWithoutOperationsDegradesTheSelfTest) {
    SandboxedShell empty(&emptyContract);
    backend->setSandbox(empty);
    const Json report = run(backend->system()._selfTestAsync());
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["status"], "degraded");
    EXPECT_TRUE(SystemTopics::_cancelTokenSelfTest());
}

}  // namespace
