// The built-in plug-ins' seams, tools and control actions, reached through the "plugin_kernel" topic
// of a backend over a data folder of its own.
#include "harness/builtin_plugins/builtin_plugins.h"
#include "harness/backend/kernel_fixture.h"
#include "harness/chat/chat_turn.h"
#include "harness/tools/tool_registry.h"
#include "support/llama_server.h"

using namespace pavlune;
using pavlune::test::LlamaServer;
using pavlune::test::run;

namespace {

using BuiltinPluginsTest = test::KernelFixture;

// Values written through the seam are read back from the store itself, which shows that the
// default provider and the fixture's store share one data folder.
TEST_F(BuiltinPluginsTest, HarnessStoreWritesIntoTheDataFolder) {
    EXPECT_EQ(invoke("core/storage", "status"), (Json{{"ok", true},
                                                      {"provider", "harness-store"},
                                                      {"writable", true},
                                                      {"data_dir", u8(store->root())}}));
    const Json note = {{"file", "notes.json"}, {"value", {{"a", 1}}}};
    EXPECT_EQ(invoke("core/storage", "write_json", note), (Json{{"ok", true}}));
    EXPECT_EQ(store->readJsonNow("notes.json"), (Json{{"a", 1}}));
    // The first record of a collection gets id 1, and the id is stored within the record, as the
    // next reply shows.
    EXPECT_EQ(invoke("core/storage", "insert", {{"key", "things"}, {"record", {{"x", 1}}}})["id"], 1);
    EXPECT_EQ(invoke("core/storage", "records", {{"key", "things"}})["records"],
              (Json{{{"id", 1}, {"x", 1}}}));

    // Sent with kernel() because invoke() expects the call to go through. A path out of the data
    // folder fails the seam call itself, so "ok" is false on the outer reply.
    const Json escaping = kernel({{"action", "invoke"},
                                  {"seam", "core/storage"},
                                  {"method", "write_json"},
                                  {"args", {{"file", "../outside.json"}, {"value", Json::object()}}}});
    EXPECT_EQ(escaping["ok"], false);
    EXPECT_TRUE(qs(escaping["error"]).startsWith("接缝调用失败：")) << escaping.dump();
    // An unknown method is a different case: the call goes through, and the error is in its
    // result.
    EXPECT_EQ(invoke("core/storage", "vacuum"), (Json{{"ok", false}, {"error", "未知方法：vacuum"}}));
}

// Records and documents of the in-memory provider survive an unmount and mount of its plug-in, and
// the real store never sees the records.
TEST_F(BuiltinPluginsTest, TheMemoryStoreSharesOneCounterAndOutlivesARemount) {
    ASSERT_EQ(kernel({{"action", "set_provider"}, {"seam", "core/storage"}, {"provider", "in-memory"}})["ok"],
              true);
    EXPECT_EQ(invoke("core/storage", "insert", {{"key", "a"}, {"record", {{"v", 1}}}})["id"], 1);
    // The counter runs across collections, so this first record of "b" is answered with 2. The
    // record brought its own id, though, and keeps 9, as the later listing shows.
    EXPECT_EQ(invoke("core/storage", "insert", {{"key", "b"}, {"record", {{"id", 9}}}})["id"], 2);
    // A list, not an object: it is accepted and counted as a document, but read_json answers with
    // an empty object for it.
    const Json list = {{"file", "list"}, {"value", {1, 2}}};
    EXPECT_EQ(invoke("core/storage", "write_json", list), (Json{{"ok", true}}));

    ASSERT_EQ(kernel({{"action", "unmount"}, {"plugin", "core.storage"}})["ok"], true);
    ASSERT_EQ(kernel({{"action", "mount"}, {"plugin", "core.storage"}})["ok"], true);
    // The provider is chosen again after the mount, before the reads below, so that they ask the
    // in-memory store.
    ASSERT_EQ(kernel({{"action", "set_provider"}, {"seam", "core/storage"}, {"provider", "in-memory"}})["ok"],
              true);
    EXPECT_EQ(invoke("core/storage", "records", {{"key", "a"}})["records"], (Json{{{"id", 1}, {"v", 1}}}));
    EXPECT_EQ(invoke("core/storage", "records", {{"key", "b"}})["records"], (Json{{{"id", 9}}}));
    EXPECT_EQ(invoke("core/storage", "read_json", {{"file", "list"}})["data"], Json::object());
    const Json status = invoke("core/storage", "status");
    EXPECT_EQ(status["docs"], 1);
    EXPECT_EQ(status["record_collections"], 2);
    // Read from the real store, past the seam: nothing was written there for "a".
    EXPECT_TRUE(store->readRecordsNow("a").empty());
}

TEST_F(BuiltinPluginsTest, ToolsRunOneByOneInABatchAndKernelInspectDescribesTheKernel) {
    // The first call is a bare number and is dropped, so two entries give one executed call.
    const Json calls = {1, {{"name", "x"}}};
    const Json batch = kernel({{"action", "tools.ptc"}, {"calls", calls}});
    EXPECT_EQ(batch["seam"], "core/tools");
    EXPECT_EQ(batch["result"]["executed"], 1);
    const Json row = batch["result"]["results"][0];
    EXPECT_EQ(row["name"], "x");
    // An unknown tool doesn't fail the batch; its row carries the error.
    EXPECT_EQ(row["ok"], false);
    EXPECT_FALSE(qs(row["error"]).isEmpty());

    const Json count = invoke("core/tools", "count");
    // The seam's count is compared with the registry itself, so new built-in tools don't break
    // this check.
    EXPECT_EQ(count["count"], backend->tools().length());
    EXPECT_TRUE(invoke("core/tools", "list")["tools"].back() == "kernel.inspect");

    const ToolResult inspected = run(backend->tools().run("kernel.inspect", Json::object()));
    ASSERT_TRUE(inspected.ok) << inspected.error.toStdString();
    const Json described = Json::parse(inspected.content.toStdString());
    // The number of built-in plug-ins, which has to change here when one is added or removed. The
    // same number is checked in two tests further down.
    EXPECT_EQ(described["mounted"], 14);
    EXPECT_EQ(described["profile"], "default");
}

TEST_F(BuiltinPluginsTest, SessionAppendsAndTrajectoryReplaysTheLog) {
    const Json appended = invoke("core/session", "append", {{"text", "hello"}});
    const Json cells = kernel({{"action", "events"}, {"topic", "session.cell"}})["events"];
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0]["seq"], appended["seq"]);
    EXPECT_EQ(cells[0]["source"], "core.session");
    // Only the text was given, so "context" is the kind a cell gets by default.
    EXPECT_EQ(cells[0]["data"], (Json{{"kind", "context"}, {"text", "hello"}}));

    // The replay includes the event with the given sequence number, so the appended cell comes
    // first.
    const Json replayed = invoke("core/trajectory", "replay", {{"from_seq", appended["seq"]}});
    EXPECT_EQ(replayed["provider"], "append-only-log");
    EXPECT_EQ(replayed["result"]["events"][0]["topic"], "session.cell");
    // The search ignores case: "HELLO" finds the cell with "hello".
    EXPECT_EQ(invoke("core/session", "search", {{"query", "HELLO"}})["events"].size(), 1u);
}

TEST_F(BuiltinPluginsTest, TheSchedulerAddsProactiveRules) {
    // Added without arguments, so the fields checked below are the defaults: an empty title,
    // enabled as the number 1 and a numeric time.
    const Json added = invoke("core/scheduler", "add");
    const Json rules = invoke("core/scheduler", "list")["rules"];
    const Json rule = rules.back();
    EXPECT_EQ(rule["id"], added["id"]);
    EXPECT_EQ(rule["title"], "");
    EXPECT_EQ(rule["enabled"], 1);
    EXPECT_TRUE(rule["ts"].is_number());
}

TEST_F(BuiltinPluginsTest, RealShellSeesTheQuotedEnvironment) {
    // "bad key" can't be a shell variable name because of its space, and the quote in "it's" would
    // end a single-quoted string early unless it is escaped.
    const Json env = {{"bad key", "x"}, {"K", "it's"}};
    // The configuration keeps both variables as given, while the limit loses its fraction: 20000.9
    // becomes 20000.
    EXPECT_EQ(invoke("core/sandbox", "configure", {{"env", env}, {"timeout_ms", 20000.9}})["params"],
              (Json{{"env", env}, {"timeout_ms", 20000}}));
    // Prints K and then a fallback for "bad". The output "it's|none" shows that the quote survived
    // and that the unusable name set nothing, not even a variable called "bad".
    const Json result =
        invoke("core/sandbox", "exec", {{"command", "printf '%s|%s' \"$K\" \"${bad:-none}\""}});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["stdout"], "it's|none");
    const Json execs = kernel({{"action", "events"}, {"topic", "sandbox.exec"}})["events"];
    ASSERT_EQ(execs.size(), 1u);
    // The event records the provider and the outcome but neither the command nor its output.
    EXPECT_EQ(execs[0]["data"], (Json{{"provider", "real-shell"}, {"ok", true}}));

    // A negative limit is refused with an error, whereas the text "5" in the next call is ignored
    // without one. Both leave the limit at 20000.
    EXPECT_EQ(invoke("core/sandbox", "configure", {{"timeout_ms", -1}}),
              (Json{{"ok", false}, {"error", "timeout_ms 不能为负"}}));
    EXPECT_EQ(invoke("core/sandbox", "configure", {{"timeout_ms", "5"}})["params"]["timeout_ms"], 20000);
    EXPECT_EQ(invoke("core/sandbox", "config")["params"]["timeout_ms"], 20000);
    // Without a command and without variables the shell runner gets an empty command.
    EXPECT_EQ(invoke("core/sandbox", "configure", {{"env", Json::object()}})["params"]["env"],
              Json::object());
    EXPECT_EQ(invoke("core/sandbox", "exec")["error"], "命令为空");
}

TEST_F(BuiltinPluginsTest, AnExecutionPastTheLimitGetsTheTimeOutReply) {
    // The command sleeps for four seconds against a limit of one, which leaves a wide margin on a
    // slow machine.
    invoke("core/sandbox", "configure", {{"timeout_ms", 1000}});
    EXPECT_EQ(
        invoke("core/sandbox", "exec", {{"command", "sleep 4"}}),
        (Json{{"ok", false}, {"error", "沙箱执行超时（1000 ms），如实终止等待"}, {"timeout_ms", 1000}}));
}

// With the provider switched, "exec" runs a named cube with arguments in place of a shell command.
TEST_F(BuiltinPluginsTest, IsolateCubeRunsEvalExpressionWithTheEnvironment) {
    ASSERT_EQ(
        kernel({{"action", "set_provider"}, {"seam", "core/sandbox"}, {"provider", "isolate-cube"}})["ok"],
        true);
    // No cube is named, so eval_expression is used. The result is the text "14", not a number,
    // because it is returned as standard output.
    const Json result = invoke("core/sandbox", "exec", {{"args", {{"expression", "2 + 3 * 4"}}}});
    EXPECT_EQ(result["cube"], "eval_expression");
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["stdout"], "14");

    // An unknown cube is answered with a refusal in the result, not with a failed seam call, so
    // invoke() can be used here.
    const Json refused = invoke("core/sandbox", "exec", {{"cube", "no_such_cube"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(qs(refused["error"]).startsWith("Refusal[")) << refused.dump();
    EXPECT_EQ(refused["cube"], "no_such_cube");
    const Json describe = invoke("core/sandbox", "describe");
    EXPECT_EQ(describe["chain"], "SandboxedShell → Isolate → CubeContract.capability 校验");
}

TEST_F(BuiltinPluginsTest, TheBuiltinLoopNeverReachesARemoteService) {
    ASSERT_EQ(
        kernel({{"action", "set_provider"}, {"seam", "core/model"}, {"provider", "builtin-loop"}})["ok"],
        true);
    // An address nobody listens on: reaching it would answer "remote-failed".
    const Json args = {{"text", "1+1"},
                       {"api_base", "http://127.0.0.1:9/v1"},
                       {"api_key", "k"},
                       {"model", "m"},
                       {"free", true}};
    // The arguments name a remote service in full, yet the reply comes from the built-in loop: the
    // chosen provider wins over them.
    const Json reply = invoke("core/model", "chat", args);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["engine"], "builtin-agent-loop");
    const Json chats = kernel({{"action", "events"}, {"topic", "model.chat"}})["events"];
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["data"], (Json{{"engine", "builtin-agent-loop"}, {"ok", true}}));

    // The agent loop's reply wraps the engine's own under "result", next to the name of the
    // provider.
    const Json looped = invoke("core/agent-loop", "run", {{"text", "你好"}});
    EXPECT_EQ(looped["provider"], "builtin-loop");
    EXPECT_EQ(looped["result"]["engine"], "builtin-agent-loop");
}

TEST_F(BuiltinPluginsTest, AutoChatReachesARealOpenAiCompatibleServer) {
    // Needs a local llama installation, so the test is skipped where none is configured.
    if (LlamaServer::llamaDir().isEmpty())
        GTEST_SKIP() << "PAVLUNE_LLAMA_DIR not configured (scripts/llama.sh)";
    LlamaServer llama;
    // An empty text means the server started; otherwise it holds the reason.
    const QString failure = llama.start();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    // The tiny model's context holds a short system text only.
    backend->chatTurn().setSystemBlocks({});
    const Json args = {{"text", "讲个故事"},     {"api_base", u8(llama.apiBase())},
                       {"api_key", "local-key"}, {"model", "tiny"},
                       {"system", "你好"},       {"max_tokens", 8}};
    // No provider was set for the seam here, so the default one picks the remote engine from the
    // arguments and names the model in its reply.
    const Json reply = invoke("core/model", "chat", args);
    EXPECT_EQ(reply["engine"], "openai-compatible:tiny") << reply.dump();
    EXPECT_EQ(reply["ok"], true);
}

TEST_F(BuiltinPluginsTest, HooksCountOnlyTheirFiveTopics) {
    // Asks through a control action, not through the seam, since a seam call would itself be
    // counted.
    const auto fired = [this] { return kernel({{"action", "hooks.fired"}})["fired"].get<qint64>(); };
    const qint64 before = fired();
    kernel({{"action", "fork"}});
    invoke("core/session", "append");  // "session.cell" is not counted, its "seam.invoke" is
    // One more in total after the fork and the append together, so the fork added nothing.
    EXPECT_EQ(fired(), before + 1);
    // Changing a provider is a counted topic and adds one.
    kernel({{"action", "set_provider"}, {"seam", "core/storage"}, {"provider", "in-memory"}});
    EXPECT_EQ(fired(), before + 2);

    ASSERT_EQ(kernel({{"action", "unmount"}, {"plugin", "ext.hooks"}})["ok"], true);
    ASSERT_EQ(kernel({{"action", "mount"}, {"plugin", "ext.hooks"}})["ok"], true);
    // The count starts over with the remount, and by now one counted event has come in since.
    EXPECT_EQ(fired(), 1);
    // A seam call is counted only after its answer is made: the first call answers 1 and raises
    // the count to 2, which the second call then answers.
    EXPECT_EQ(invoke("ext/hooks", "fired")["fired"], 1);
    EXPECT_EQ(invoke("ext/hooks", "fired")["fired"], 2);
}

TEST_F(BuiltinPluginsTest, PagesListTheBaselineAndTheRegistryOnce) {
    // "graph" is added through the control action and "extra" through the seam; both end up in the
    // same registry.
    ASSERT_EQ(kernel({{"action", "pages"}, {"op", "add"}, {"id", "graph"}})["ok"], true);
    ASSERT_EQ(invoke("ui/pages", "add", {{"id", "extra"}})["ok"], true);
    const Json list = invoke("ui/pages", "list");
    // The baseline already contains "graph", so adding it doesn't list it twice, and "extra" isn't
    // among these pages.
    EXPECT_EQ(list["nav_pages"], (Json{"training", "persona", "sandbox", "store", "workspace", "model3d",
                                       "channels", "models", "graph"}));
    EXPECT_EQ(list["pages"].size(), 2u);
    // Nine baseline pages and two added ones, with "graph" counted once: 9 + 2 - 1 = 10.
    EXPECT_EQ(list["all"].size(), 10u);
    EXPECT_EQ(list["all"].back(), "extra");
}

TEST_F(BuiltinPluginsTest, MessagingMcpSkillsAndPromptAnswerThroughTheHost) {
    const Json im = invoke("core/im", "status");
    ASSERT_EQ(im["adapters"].size(), 3u);
    // An adapter that was never configured is still listed in full, with empty texts and zero
    // counters.
    EXPECT_EQ(im["adapters"][1], (Json{{"id", "wechat"},
                                       {"name", "微信"},
                                       {"connected", false},
                                       {"state", "disconnected"},
                                       {"status", "未配置网关，待填写"},
                                       {"detail", "未配置网关，待填写"},
                                       {"url", ""},
                                       {"inbound", 0},
                                       {"outbound", 0},
                                       {"guid", ""},
                                       {"configured", false}}));
    // The new data folder has no server list, and the sync answers with an empty report, not with
    // an error.
    EXPECT_EQ(invoke("core/mcp", "sync"), (Json{{"connected", Json::array()},
                                                {"failed", Json::array()},
                                                {"skipped", Json::array()},
                                                {"registered_tools", 0}}));
    // The skill list goes by the files in the skills folder, so an empty object as content is
    // enough for one entry.
    store->writeJsonNow("skills/b.md", Json::object());
    EXPECT_EQ(invoke("core/skills", "list")["skills"].size(), 1u);
    EXPECT_TRUE(qs(invoke("core/system-prompt", "compose")["prompt"]).contains("已挂载 14 个能力插件"));
}

TEST_F(BuiltinPluginsTest, EveryPluginHasOneSeamAndVersion) {
    // A copy of the backend's host is used to build a second, unmounted set of plug-ins, so the
    // mounted ones aren't touched.
    const auto host = std::make_shared<const KernelHost>(backend->_kernelHost());
    const QList<std::shared_ptr<Plugin>> plugins = BuiltinPlugins::build(host);
    ASSERT_EQ(plugins.size(), 14);
    for (const std::shared_ptr<Plugin>& plugin : plugins) {
        EXPECT_EQ(plugin->version(), "1.0.0");
        // A plug-in's id and its seam differ only in the separator: "core.storage" provides
        // "core/storage". The id is copied first because replace() changes the string it is called
        // on.
        EXPECT_EQ(plugin->providesSeams(), QStringList{QString(plugin->id()).replace('.', '/')});
    }
    // Looked up by position, so the order in which build() returns the plug-ins is part of the
    // check.
    EXPECT_EQ(plugins[8]->description(), "默认意图路由循环（可替换：对齐 dud \"loop 不是特权代码\"）");
}

}  // namespace
