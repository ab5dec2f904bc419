/*
 * Checks how McpSync sorts saved servers into connected, failed and skipped, and which tools it
 * leaves in the registry, using in-process fake servers. Each test saves a list, runs the sync and
 * compares the report, the registry and the names given to the callback. Further tests cover taken
 * names, changed lists, overlapping runs and a sync destroyed in the middle of a run. The last
 * fixture repeats the basic case through a backend, at start-up and on request.
 */
#include "harness/backend/mcp_sync.h"

#include <gtest/gtest.h>
#include <QTcpServer>

#include "harness/tools/tool_registry.h"
#include "kernel_fixture.h"
#include "support/fake_mcp_server.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

Json entry(const QString& name, const QString& transport, const QString& url) {
    return {{"name", u8(name)}, {"transport", u8(transport)}, {"url", u8(url)}};
}

class McpSyncTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Built after the base set-up because it needs the store; heard then holds the names of
        // the latest callback.
        sync = std::make_unique<McpSync>(*store, tools, [this](QStringList names) { heard = std::move(names); });
    }

    void save(const Json& servers) { run(store->writeJson(QStringLiteral("mcp_servers.json"), {{"servers", servers}})); }

    ToolRegistry tools;
    QStringList heard;
    // Last member, so it is destroyed before the registry and the list it works on.
    std::unique_ptr<McpSync> sync;
};

TEST_F(McpSyncTest, RegistersTheToolsOfReachableServersAndReportsTheRest) {
    FakeMcpServer fake;
    LoopbackHttpServer broken;
    broken.respond(jsonAnswer("down", 500));
    // One entry per case: the transport is matched without regard to case ("HTTP" connects), but a
    // URL whose scheme is in capitals is skipped. "streamable" is tried like "http" and so ends up
    // as failed, while "local" names the stdio transport without a command.
    save(Json::array({entry("a", "HTTP", fake.url()), entry("local", "stdio", fake.url()),
                      entry("socket", "ws", fake.url()), entry("caps", "http", fake.url().replace("http", "HTTP")),
                      entry("bad", "streamable", broken.url()), entry("plain", "", {})}));

    const Json report = run(sync->run());

    EXPECT_EQ(report["connected"].dump(), R"([{"name":"a","server":"fake-server","tools":["echo","add"]}])");
    // The texts are compared as dumped, so the order of the fields, name before error, is part of
    // the check.
    EXPECT_EQ(report["failed"].dump(), R"([{"name":"bad","error":"HTTP 500：down"}])");
    const QString stdio = QStringLiteral("stdio 传输需启动本机进程，移动端不支持；可在桌面端/网关使用此配置");
    const QString http = QStringLiteral("移动端仅支持 HTTP/SSE 传输，需填写服务 URL");
    // Skipped entries keep their order in the saved list, though the connected and failed ones
    // between them are left out.
    Json skipped = Json::array({{{"name", "local"}, {"reason", u8(stdio)}},
                                {{"name", "socket"}, {"reason", u8(http)}},
                                {{"name", "caps"}, {"reason", u8(http)}},
                                {{"name", "plain"}, {"reason", u8(http)}}});
    EXPECT_EQ(report["skipped"], skipped);
    EXPECT_EQ(report["registered_tools"], 2);
    EXPECT_EQ(heard, (QStringList{"mcp.a.echo", "mcp.a.add"}));

    const auto echo = tools.find(QStringLiteral("mcp.a.echo"));
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->tier, ApprovalTier::write);
    // The entry's name is put in front of the description that the server gave.
    EXPECT_EQ(echo->description, QStringLiteral("[MCP:a] Echoes"));
    const ToolResult result = run(tools.run(QStringLiteral("mcp.a.echo"), {{"message", "你好"}}));
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.content, QStringLiteral("Echo: 你好"));
}

TEST_F(McpSyncTest, TakenNamesAreLeftToTheirHolders) {
    FakeMcpServer fake;
    FakeMcpServer other(R"([{"name":"echo"},{"name":"extra"}])");
    AgentTool own;
    own.name = QStringLiteral("mcp.a.add");
    own.description = QStringLiteral("mine");
    own.handler = [](Json) -> QCoro::Task<ToolResult> { co_return ToolResult::success(QStringLiteral("own")); };
    // Registered before the run, so the name is already taken when the server's own "add" arrives.
    tools.registerTool(own);
    // Both entries are called "a", so their tools compete for the same full names.
    save(Json::array({entry("a", "http", fake.url()), entry("a", "http", other.url())}));

    const Json report = run(sync->run());

    // The first server offers echo and add, but add is taken, which leaves echo. The second offers
    // echo and extra, and echo now belongs to the first, which leaves extra: two registered tools
    // in all.
    EXPECT_EQ(report["connected"][0]["tools"], Json::array({"echo"}));
    EXPECT_EQ(report["connected"][1]["tools"], Json::array({"extra"}));
    EXPECT_EQ(report["registered_tools"], 2);
    EXPECT_EQ(tools.find(QStringLiteral("mcp.a.add"))->description, QStringLiteral("mine"));

    // An empty list removes what the sync registered and nothing else, so the test's own tool
    // stays. The callback is still called, with no names.
    save(Json::array());
    const Json empty = run(sync->run());
    EXPECT_EQ(empty["registered_tools"], 0);
    EXPECT_EQ(mcpTools(tools), QStringList{"mcp.a.add"});
    EXPECT_TRUE(heard.isEmpty());
}

TEST_F(McpSyncTest, FollowsTheSavedListAndClosesTheOldClients) {
    FakeMcpServer first;
    FakeMcpServer second(R"([{"name":"ping"}])");
    save(Json::array({entry("one", "http", first.url()), entry("two", "sse", second.url())}));
    run(sync->run());
    EXPECT_EQ(mcpTools(tools), (QStringList{"mcp.one.echo", "mcp.one.add", "mcp.two.ping"}));
    // Held across the next run to show what happens to a caller that looked the tool up before it
    // was removed.
    const auto stale = tools.find(QStringLiteral("mcp.one.echo"));

    save(Json::array({entry("two", "sse", second.url())}));
    run(sync->run());
    EXPECT_EQ(mcpTools(tools), QStringList{"mcp.two.ping"});
    // A handler kept from before the run reaches a closed client and fails cleanly.
    const ToolResult result = run(stale->handler({{"message", "x"}}));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("连接 MCP 服务失败：客户端已关闭"));

    // A "servers" value that isn't a list counts as an empty one, so the tools of the run before
    // are removed.
    save(Json("not a list"));
    EXPECT_EQ(run(sync->run())["registered_tools"], 0);
    EXPECT_TRUE(mcpTools(tools).isEmpty());
}

TEST_F(McpSyncTest, OverlappingRunsLeaveOneSetAndEachReports) {
    FakeMcpServer fake;
    save(Json::array({entry("a", "http", fake.url())}));
    std::optional<Json> first;
    std::optional<Json> second;
    auto start = [](McpSync* sync, std::optional<Json>* out) -> QCoro::Task<> { *out = co_await sync->run(); };
    // Both runs are under way at once; the tasks are kept in variables until both reports are in.
    auto one = start(sync.get(), &first);
    auto two = start(sync.get(), &second);
    ASSERT_TRUE(spinUntil([&] { return first && second; }, std::chrono::seconds(20)));
    EXPECT_EQ((*first)["registered_tools"], 2);
    // The second run reports its two tools as well, so it doesn't find the names taken by the
    // first.
    EXPECT_EQ((*second)["registered_tools"], 2);
    EXPECT_EQ(mcpTools(tools), (QStringList{"mcp.a.echo", "mcp.a.add"}));
}

TEST_F(McpSyncTest, ARunWaitingOnTheNetworkOutlivesItsOwnerQuietly) {
    LoopbackHttpServer silent;
    // The server accepts the request but never answers, which keeps the run waiting.
    silent.respond(HttpAnswer::silence());
    save(Json::array({entry("slow", "http", silent.url())}));
    std::optional<Json> report;
    auto start = [](McpSync* sync, std::optional<Json>* out) -> QCoro::Task<> { *out = co_await sync->run(); };
    auto pending = start(sync.get(), &report);
    // Waits until the request has arrived, so the sync is destroyed during the network wait and
    // not before it began.
    ASSERT_TRUE(spinUntil([&] { return !silent.requests().isEmpty(); }));
    sync.reset();
    // The run still has to finish after its owner is gone, and it gives an empty object in place
    // of a report.
    ASSERT_TRUE(spinUntil([&] { return report.has_value(); }));
    EXPECT_EQ(*report, Json::object());
}

class McpBackendTest : public KernelFixture {};

TEST_F(McpBackendTest, TheKernelSeamAndTheStartUpRunSynchronise) {
    FakeMcpServer fake;
    // Written before the restart, so the new backend finds the list when it starts.
    run(store->writeJson(QStringLiteral("mcp_servers.json"),
                         {{"servers", Json::array({entry("k", "http", fake.url())})}}));
    restart();
    // The start-up run isn't awaited by restart(), so the registry is polled until the tool
    // appears.
    ASSERT_TRUE(spinUntil([&] { return bool(backend->tools().find(QStringLiteral("mcp.k.echo"))); },
                          std::chrono::seconds(20)));

    // A run on request replaces the start-up run's tools: it reports both again and doesn't skip
    // them as taken.
    const Json report = invoke("core/mcp", "sync");
    EXPECT_EQ(report["connected"].dump(), R"([{"name":"k","server":"fake-server","tools":["echo","add"]}])");
    EXPECT_EQ(report["registered_tools"], 2);
}

}  // namespace
