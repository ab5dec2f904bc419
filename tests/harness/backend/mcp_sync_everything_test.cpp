/*
 * Runs McpSync against a live MCP server, over HTTP and as a child process, and against a small
 * server played by the shell. A test saves a server list as mcp_servers.json, and a run of the
 * sync connects to the entries, registers their tools as "mcp.<entry>.<tool>" and hands the
 * registered names to a callback. The first fixture owns the sync and the registry directly. The
 * second reaches them through a whole backend, by the kernel seam and by the community edits. The
 * process id of the shell server shows when a local server is started and stopped.
 */
#include <gtest/gtest.h>
#include <QFile>

#include "harness/backend/mcp_sync.h"
#include "harness/tools/tool_registry.h"
#include "kernel_fixture.h"
#include "support/fake_mcp_server.h"
#include "support/mcp_everything_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

Json httpEntry(const QString& name, const QString& url) {
    return {{"name", u8(name)}, {"transport", "http"}, {"url", u8(url)}};
}

Json stdioEntry(const QString& name, const QString& command, const QStringList& args) {
    return {
        {"name", u8(name)}, {"transport", "stdio"}, {"command", u8(command)}, {"args", toJsonArray(args)}};
}

// A local server played by the shell: it leaves its process id in its working folder, answers the
// handshake and lists one tool.
Json shellEntry(const QString& name) {
    // The replies carry fixed ids, so they fit only a client that numbers its requests 1 and 2.
    // The second step reads two lines because the client's "initialized" notification comes before
    // the tool listing request. The closing cat keeps the process alive until its input is closed,
    // so a test can tell a running server from a stopped one.
    const QString script = QStringLiteral(R"sh(echo $$ > server.pid
read line; echo '{"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"sh"}}}'
read line; read line; echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t"}]}}'
cat > /dev/null)sh");
    return stdioEntry(name, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
}

// Gives 0 when the file can't be opened or holds no number, so callers assert a positive id before
// they use it. The script writes to a relative path, so finding the file here also shows that the
// child was started in the sandbox folder.
qint64 shellServerPid(const HarnessStore& store) {
    QFile file(store.sub(QStringLiteral("sandbox")) + "/server.pid");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

QStringList textsOf(const Json& list) {
    QStringList texts;
    for (const Json& item : list)
        texts.append(textOf(item));
    return texts;
}

class McpSyncEverythingTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The sync needs the store that the base fixture has just set up. Its callback replaces
        // the whole list, so heard holds the names from the latest call only.
        sync =
            std::make_unique<McpSync>(*store, tools, [this](QStringList names) { heard = std::move(names); });
        startOrSkip(server);
    }

    // Waits for the write to finish, so a run started afterwards finds the new list.
    void save(const Json& servers) {
        run(store->writeJson(QStringLiteral("mcp_servers.json"), {{"servers", servers}}));
    }

    ToolResult call(const QString& tool, const Json& arguments) {
        return run(tools.run(tool, arguments), 60s);
    }

    McpEverythingServer server;
    ToolRegistry tools;
    QStringList heard;
    // Declared last and so destroyed first: the callback writes to heard, and the sync works on
    // tools, so both must outlive it.
    std::unique_ptr<McpSync> sync;
};

TEST_F(McpSyncEverythingTest, TheServersToolsBecomeWriteTierAgentTools) {
    save(Json::array({httpEntry("ev", server.url())}));

    const Json report = run(sync->run(), 90s);

    // Asserted, not just expected, because the lines below index the first element.
    ASSERT_EQ(report["connected"].size(), 1u) << report.dump();
    const Json& connected = report["connected"][0];
    EXPECT_EQ(connected["name"], "ev");
    EXPECT_EQ(connected["server"], "mcp-servers/everything");
    const QStringList listed = textsOf(connected["tools"]);
    // Only these four names are required, so the server may list more tools without breaking the
    // test. The counts below are compared with the listed number for the same reason.
    for (const char* name : {"echo", "get-sum", "get-resource-reference", "get-tiny-image"})
        EXPECT_TRUE(listed.contains(QString::fromLatin1(name))) << name;
    EXPECT_EQ(report["registered_tools"], listed.size());
    EXPECT_EQ(heard.size(), listed.size());
    for (const QString& name : listed) {
        // The full name is built from the entry's name and the tool's own: entry "ev" and tool
        // "echo" give "mcp.ev.echo".
        const auto tool = tools.find(QStringLiteral("mcp.ev.") + name);
        ASSERT_TRUE(tool) << name.toStdString();
        EXPECT_EQ(tool->tier, ApprovalTier::write);
        EXPECT_TRUE(tool->description.startsWith(QStringLiteral("[MCP:ev] ")));
    }
    EXPECT_EQ(valueAt(tools.find(QStringLiteral("mcp.ev.echo"))->parameters, "type"), "object");

    const ToolResult echo = call(QStringLiteral("mcp.ev.echo"), {{"message", "你好"}});
    EXPECT_TRUE(echo.ok) << echo.error.toStdString();
    EXPECT_EQ(echo.content, QStringLiteral("Echo: 你好"));
    const ToolResult reference =
        call(QStringLiteral("mcp.ev.get-resource-reference"), {{"resourceType", "Text"}, {"resourceId", 2}});
    EXPECT_TRUE(reference.ok) << reference.error.toStdString();
    // A resource in the answer becomes a line of its own in the text, and the requested id 2 comes
    // back at the end of its address.
    EXPECT_TRUE(reference.content.contains(QStringLiteral("\n[资源] {uri: demo://resource/dynamic/text/2, ")))
        << reference.content.toStdString();
    const ToolResult image = call(QStringLiteral("mcp.ev.get-tiny-image"), Json::object());
    EXPECT_TRUE(image.ok) << image.error.toStdString();
    EXPECT_FALSE(image.content.contains(QStringLiteral("iVBOR"))) << "the image's data must be left out";
}

TEST_F(McpSyncEverythingTest, OverlappingRunsLeaveOneSet) {
    save(Json::array({httpEntry("ev", server.url())}));
    std::optional<Json> first;
    std::optional<Json> second;
    // The lambda captures nothing and takes pointers as parameters, because parameters are kept in
    // the coroutine's frame while captures would stay behind in the lambda object.
    auto start = [](McpSync* sync, std::optional<Json>* out) -> QCoro::Task<> {
        *out = co_await sync->run();
    };
    // Neither task is awaited here, so the second run starts while the first may still be
    // connecting. Both task objects stay in scope until the two results have arrived.
    auto one = start(sync.get(), &first);
    auto two = start(sync.get(), &second);
    ASSERT_TRUE(spinUntil([&] { return first && second; }, 90s));

    const int count = (*second)["registered_tools"].get<int>();
    EXPECT_GE(count, 4);
    EXPECT_EQ((*first)["registered_tools"], count);
    EXPECT_EQ(mcpTools(tools).size(), count);
    // removeDuplicates returns how many entries it dropped, so 0 means that no tool is listed
    // twice.
    EXPECT_EQ(mcpTools(tools).removeDuplicates(), 0);
    EXPECT_EQ(heard, mcpTools(tools));
}

TEST_F(McpSyncEverythingTest, AStdioEntryRunsTheServerAsAChildInTheSandboxFolder) {
    // Set in this process before the run, so a child that simply inherited the environment would
    // show it.
    qputenv("PAVLUNE_TEST_PRIVATE_VALUE", "kept-from-children");
    save(Json::array(
        {stdioEntry("local", McpEverythingServer::program(), McpEverythingServer::stdioArguments())}));

    const Json report = run(sync->run(), 90s);

    ASSERT_EQ(report["connected"].size(), 1u) << report.dump();
    EXPECT_EQ(report["connected"][0]["server"], "mcp-servers/everything");
    EXPECT_TRUE(report["skipped"].empty());
    const ToolResult echo = call(QStringLiteral("mcp.local.echo"), {{"message", "你好"}});
    EXPECT_TRUE(echo.ok) << echo.error.toStdString();
    EXPECT_EQ(echo.content, QStringLiteral("Echo: 你好"));
    // The child sees the sandbox's environment: its home is the sandbox folder, and the
    // application's own variables stay out.
    const ToolResult environment = call(QStringLiteral("mcp.local.get-env"), Json::object());
    ASSERT_TRUE(environment.ok) << environment.error.toStdString();
    const Json variables = parseJson(environment.content.toUtf8());
    EXPECT_EQ(textAt(variables, "HOME"), store->sub(QStringLiteral("sandbox")));
    EXPECT_FALSE(variables.contains("PAVLUNE_TEST_PRIVATE_VALUE"));
    // The environment belongs to the whole test process, so the variable would otherwise be
    // visible to later tests.
    qunsetenv("PAVLUNE_TEST_PRIVATE_VALUE");
}

TEST_F(McpSyncEverythingTest, TheNextRunAndTheEndOfTheSyncStopTheLocalServer) {
    save(Json::array({shellEntry("sh")}));
    EXPECT_EQ(run(sync->run(), 60s)["connected"][0]["tools"], Json::array({"t"}));
    // Each start of the script overwrites the file, so the first id has to be read before the next
    // run.
    const qint64 first = shellServerPid(*store);
    ASSERT_GT(first, 0);
    EXPECT_FALSE(processGone(first));

    run(sync->run(), 60s);
    EXPECT_TRUE(processGone(first));
    const qint64 second = shellServerPid(*store);
    // A different id shows that the second run started a new process and that the file isn't a
    // leftover of the first.
    ASSERT_NE(second, first);
    EXPECT_FALSE(processGone(second));
    EXPECT_EQ(mcpTools(tools), QStringList{"mcp.sh.t"});

    // Destroying the sync ends the server it still holds, without another run.
    sync.reset();
    EXPECT_TRUE(processGone(second));
}

// Works on the sync inside the backend, so results are seen through replies and the backend's own
// registry.
class McpEverythingBackendTest : public KernelFixture {
protected:
    void SetUp() override {
        KernelFixture::SetUp();
        startOrSkip(server);
    }

    McpEverythingServer server;
};

TEST_F(McpEverythingBackendTest, TheKernelSeamSynchronisesAndTheBackendStopsItsLocalServers) {
    const Json servers = Json::array(
        {httpEntry("remote", server.url()),
         stdioEntry("local", McpEverythingServer::program(), McpEverythingServer::stdioArguments()),
         shellEntry("sh")});
    run(store->writeJson(QStringLiteral("mcp_servers.json"), {{"servers", servers}}));

    const Json report = invoke("core/mcp", "sync");

    // The report keeps the order of the saved list, which is why the servers can be checked by
    // index.
    ASSERT_EQ(report["connected"].size(), 3u) << report.dump();
    EXPECT_EQ(report["connected"][0]["server"], "mcp-servers/everything");
    EXPECT_EQ(report["connected"][1]["server"], "mcp-servers/everything");
    EXPECT_EQ(report["connected"][2]["server"], "sh");
    EXPECT_TRUE(backend->tools().find(QStringLiteral("mcp.remote.echo")));
    EXPECT_TRUE(backend->tools().find(QStringLiteral("mcp.local.echo")));
    const qint64 pid = shellServerPid(*store);
    ASSERT_GT(pid, 0);

    // The client goes first, as in restart(), because it reaches the backend through a plain
    // pointer.
    client.reset();
    backend.reset();
    EXPECT_TRUE(processGone(pid));
}

// The full names of the tools a report says were registered.
QStringList reportedTools(const Json& report) {
    // Keeps the order of the report, since the caller compares the result with the registry as a
    // list.
    QStringList names;
    for (const Json& server : report["connected"]) {
        for (const Json& tool : server["tools"])
            names.append(QStringLiteral("mcp.") + textAt(server, "name") + "." + textOf(tool));
    }
    return names;
}

TEST_F(McpEverythingBackendTest, CommunityEditsLeaveExactlyTheSavedServersTools) {
    // Sends one edit and checks that the registry holds exactly the tools of the returned report.
    // A tool left over from an earlier edit fails here, as does a missing one.
    const auto edit = [this](Json payload) {
        const Json reply = send(QStringLiteral("plugin_community"), payload);
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        const Json report = reply.value("mcp_status", Json::object());
        EXPECT_EQ(mcpTools(backend->tools()), reportedTools(report)) << reply.dump();
        return report;
    };

    Json report =
        edit({{"action", "mcp_add"}, {"name", "ev"}, {"transport", "http"}, {"url", u8(server.url())}});
    EXPECT_TRUE(backend->tools().find(QStringLiteral("mcp.ev.echo")));
    // No transport is given: the command alone makes this a local server.
    report = edit({{"action", "mcp_add"},
                   {"name", "local"},
                   {"command", u8(McpEverythingServer::program())},
                   {"args", toJsonArray(McpEverythingServer::stdioArguments())}});
    // Both entries are connected after the edit, not only the one just added.
    EXPECT_EQ(report["connected"].size(), 2u) << report.dump();
    const ToolResult echo =
        run(backend->tools().run(QStringLiteral("mcp.local.echo"), {{"message", "你好"}}), 60s);
    EXPECT_EQ(echo.content, QStringLiteral("Echo: 你好")) << echo.error.toStdString();

    // An unsupported transport moves "ev" to the skipped entries and takes its tools away, while
    // "local" keeps its own.
    report = edit({{"action", "mcp_update"}, {"name", "ev"}, {"transport", "ws"}, {"url", u8(server.url())}});
    EXPECT_EQ(report["skipped"].size(), 1u);
    EXPECT_FALSE(backend->tools().find(QStringLiteral("mcp.ev.echo")));
    EXPECT_TRUE(backend->tools().find(QStringLiteral("mcp.local.echo")));

    // What remains is the "ev" entry with its unsupported transport, so the list isn't empty but
    // registers nothing.
    report = edit({{"action", "mcp_remove"}, {"name", "local"}});
    EXPECT_TRUE(mcpTools(backend->tools()).isEmpty());
    EXPECT_EQ(report["registered_tools"], 0);
}

}  // namespace
