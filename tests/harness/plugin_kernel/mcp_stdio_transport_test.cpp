/*
 * Drives the MCP client through a real child process: each test hands a small shell script to
 * McpStdioTransport, wraps the transport in an McpClient and checks what comes back from the
 * calls. The scripts read the client's lines from standard input and print JSON-RPC lines on
 * standard output, so the order of their read and echo commands fixes the order of the
 * conversation. Some scripts also leave files in their working folder, from which the test learns
 * what was received or which process ids to watch. Failures are compared by their full text, and
 * the last tests check that no process outlives the server.
 */
#include "harness/plugin_kernel/mcp_stdio_transport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <csignal>
#include <memory>

#include "harness/plugin_kernel/mcp_client.h"
#include "support/deep_json.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// A local MCP server played by a shell script: `/bin/sh -c <script>` started as program and
// arguments, in `folder`.
std::shared_ptr<McpClient> scripted(const QString& script, const QString& folder, McpLimits limits = {},
                                    McpStdioTransport** child = nullptr) {
    // The raw pointer is taken before the transport moves into the client. The client then owns
    // the transport, so the pointer in child must not be used after the client is gone.
    auto transport = std::make_unique<McpStdioTransport>(
        QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script}, folder, limits);
    if (child)
        *child = transport.get();
    return std::make_shared<McpClient>(std::move(transport), limits);
}

// A missing file and an empty one both give an empty string, so callers can poll for a file the
// script has yet to write.
QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Only McpError is turned into text; any other exception leaves the helper and fails the test. A
// call that succeeds gives a marker that equals none of the expected texts.
QString failureOf(QCoro::Task<QString> task) {
    try {
        run(std::move(task), 30s);
    } catch (const McpError& error) {
        return error.text();
    }
    return QStringLiteral("(no failure)");
}

TEST(McpStdioTransportTest, OneMessagePerLineAndOnlyMatchingRepliesCount) {
    // The script prints its own working directory as the server name, so the result of
    // initialize() also proves which folder the child was started in.
    const QString folder = freshFolder();
    // Before each answer: a notification, a line that is no JSON, a reply to an id nobody asked,
    // and a request of the server's own that happens to carry the awaited id.
    const QString script = QStringLiteral(R"sh(
echo '{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}}'
read line; printf '%s\n' "$line" > received
echo 'starting up'
echo '{"jsonrpc":"2.0","id":7,"result":{}}'
echo '{"jsonrpc":"2.0","id":1,"method":"roots/list"}'
printf '{"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"%s"}}}\n' "$(pwd)"
read line; printf '%s\n' "$line" >> received
read line; printf '%s\n' "$line" >> received
echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t","description":"中文"}]}}'
cat > /dev/null
)sh");
    auto client = scripted(script, folder);

    // canonicalPath() resolves symbolic links, so a temporary folder reached through a link still
    // compares equal to the path that pwd prints.
    EXPECT_EQ(run(client->initialize(), 30s), QDir(folder).canonicalPath());
    const QList<McpToolInfo> tools = run(client->listTools(), 30s);
    ASSERT_EQ(tools.size(), 1);
    EXPECT_EQ(tools[0].description, QStringLiteral("中文"));

    // Three lines are expected: the initialize request with id 1, the initialized notification,
    // which has no id, and the tools/list request with id 2. The script reads the last two before
    // it answers, so a client that left out the notification would wait in vain for its tools.
    const QStringList received = readFile(folder + "/received").split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(parseJson(received[0].toUtf8())["id"], 1);
    EXPECT_EQ(received[1],
              QStringLiteral(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"));
    EXPECT_EQ(parseJson(received[2].toUtf8())["method"], "tools/list");
    EXPECT_EQ(parseJson(received[2].toUtf8())["id"], 2);
}

TEST(McpStdioTransportTest, FailuresCarryTheirTexts) {
    McpLimits shortWait;
    // Only the silent server needs a short limit. The value shows up again in its expected text as
    // 300 ms.
    shortWait.request = std::chrono::milliseconds(300);
    struct Case {
        const char* what;
        QString program;
        QString script;
        McpLimits limits;
        QString expected;  // the failure's text, or its start when it ends in "…"
    };
    // The exiting server reads the request first, so it ends while a call is waiting, and both its
    // exit code and its line on standard error must reach the message. For the missing program
    // only the start is fixed, because the rest is the system's own wording.
    const QList<Case> cases{
        {"silent", "/bin/sh", "cat > /dev/null", shortWait,
         QStringLiteral("连接 MCP 服务失败：等待响应超时（300 ms）")},
        {"exits",
         "/bin/sh",
         "read line; echo 'no such model' >&2; exit 3",
         {},
         QStringLiteral("连接 MCP 服务失败：进程已退出（退出码 3）：no such model")},
        {"missing program", "/nonexistent/mcp-server", "", {}, QStringLiteral("连接 MCP 服务失败：…")},
    };
    for (const Case& c : cases) {
        auto transport = std::make_unique<McpStdioTransport>(
            c.program, QStringList{QStringLiteral("-c"), c.script}, freshFolder(), c.limits);
        auto client = std::make_shared<McpClient>(std::move(transport), c.limits);
        const QString failure = failureOf(client->initialize());
        // The "…" is a mark for the test and no part of the failure, so chopped(1) removes it
        // before the prefix is compared.
        if (c.expected.endsWith(u'…'))
            EXPECT_TRUE(failure.startsWith(c.expected.chopped(1))) << c.what << ": " << failure.toStdString();
        else
            EXPECT_EQ(failure, c.expected) << c.what;
        EXPECT_FALSE(client->isInitialized()) << c.what;
    }
}

TEST(McpStdioTransportTest, AnOversizedLineFailsTheCallAndTheNextLineCountsAgain) {
    McpLimits limits;
    // The script answers the first request with 5000 bytes of "x", well past 1024. The echo after
    // them ends the line, which gives the transport a point from which to read normally again.
    limits.maxBody = 1024;
    const QString script = QStringLiteral(R"sh(
read line
head -c 5000 /dev/zero | tr '\0' x; echo
read line
echo '{"jsonrpc":"2.0","id":2,"result":{"serverInfo":{"name":"after"}}}'
cat > /dev/null
)sh");
    auto client = scripted(script, freshFolder(), limits);
    EXPECT_EQ(failureOf(client->initialize()), QStringLiteral("MCP 响应过大（超过 1024 字节）"));
    // The failed call has used up id 1, so the second initialize() goes out with id 2, the id the
    // script answers. The same client and the same process serve both calls.
    EXPECT_EQ(run(client->initialize(), 30s), QStringLiteral("after"));
}

TEST(McpStdioTransportTest, AnAnswerThatCannotBeReadFailsItsRequestAtOnce) {
    // Far beyond any test's patience: a call that ends did so because of the line it got.
    McpLimits patient;
    patient.request = std::chrono::minutes(10);
    // 300 levels are more than the 256 that the expected text names.
    const QByteArray deep = deepArrayText(300);
    const QByteArray good = R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"name":"ok"}}})";
    const QString tooDeep = QStringLiteral("MCP 响应不是有效的 JSON：JSON 嵌套超过 256 层，已拒绝");
    // What decides each case is whether the unreadable line can be tied to the waiting request, id
    // 1. It can when the outer id is 1, even if that follows the deep part and a nested "id":2, or
    // when there is no id and one request waits. A line with id 7, with a method, or that is no
    // JSON at all must leave the request waiting for the good line after it.
    const struct {
        const char* what;
        QList<QByteArray> lines;
        QString outcome;  // the failure's text, or the server's name
    } cases[] = {
        {"deep result", {R"({"jsonrpc":"2.0","id":1,"result":)" + deep + "}"}, tooDeep},
        {"id after the deep part", {R"({"jsonrpc":"2.0","result":{"a":)" + deep + R"(,"id":2},"id":1})"}, tooDeep},
        {"no id, the only request waiting", {R"({"jsonrpc":"2.0","result":)" + deep + "}"}, tooDeep},
        {"malformed", {R"({"jsonrpc":"2.0","id":1,"result":{"a":})"}, QStringLiteral("MCP 响应不是有效的 JSON")},
        {"a deep late reply to another id", {R"({"jsonrpc":"2.0","id":7,"result":)" + deep + "}", good}, "ok"},
        {"a deep request of the server's", {R"({"jsonrpc":"2.0","id":1,"method":"x","params":)" + deep + "}", good},
         "ok"},
        {"a log line in brackets", {"[info] starting", good}, "ok"},
    };
    for (const auto& c : cases) {
        QString script = QStringLiteral("read line\n");
        // Each line goes into single quotes for the shell, which works because none of the JSON
        // above contains a single quote.
        for (const QByteArray& line : c.lines)
            script += QStringLiteral("echo '%1'\n").arg(QString::fromUtf8(line));
        script += QStringLiteral("cat > /dev/null\n");
        auto client = scripted(script, freshFolder(), patient);
        QString outcome;
        try {
            outcome = run(client->initialize(), 30s);
        } catch (const McpError& error) {
            outcome = error.text();
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
        // Closing here ends this case's server, which otherwise sits in cat until its input
        // closes.
        client->close();
    }
}

TEST(McpStdioTransportTest, ClosingFailsTheCallInFlightAndKillsTheWholeProcessGroup) {
    const QString folder = freshFolder();
    // The server starts a helper of its own, as launchers such as npx do.
    const QString script = QStringLiteral("sleep 600 & echo $! > helper; cat > /dev/null");
    // The server never answers, so the call is still in its implicit initialize() when the client
    // closes. That is why the expected message starts with the initialisation failure.
    McpStdioTransport* child = nullptr;
    auto client = scripted(script, folder, {}, &child);
    std::optional<McpCallResult> result;
    // The client and the result pointer are parameters, not captures, so they live in the
    // coroutine's own frame. The pointer leads to a local of the test, which therefore waits for
    // the result below.
    auto call = [](std::shared_ptr<McpClient> client, std::optional<McpCallResult>* out) -> QCoro::Task<> {
        *out = co_await client->callTool(QStringLiteral("slow"), Json::object());
    };
    auto pending = call(client, &result);
    // The shell creates the file before echo fills it, so the wait is for content and not for mere
    // existence.
    ASSERT_TRUE(spinUntil([&] { return !readFile(folder + "/helper").trimmed().isEmpty(); }, 20s));
    const qint64 helper = readFile(folder + "/helper").trimmed().toLongLong();
    // Both ids are noted while the processes still run, to have something to look for after
    // close().
    const qint64 server = child->processId();

    client->close();

    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, QStringLiteral("MCP 初始化失败：连接 MCP 服务失败：客户端已关闭"));
    // The server must be gone by now. The helper is a grandchild whose parent has just died, so it
    // is left to another process to collect and gets up to 10 s.
    EXPECT_TRUE(processGone(server));
    EXPECT_TRUE(spinUntil([&] { return processGone(helper); }, 10s));
    // A closed client stays closed: a later call fails with the same text and starts no new
    // server.
    const McpCallResult after = run(client->callTool(QStringLiteral("again"), Json::object()));
    EXPECT_EQ(after.message, QStringLiteral("MCP 初始化失败：连接 MCP 服务失败：客户端已关闭"));
}

// The session a process belongs to, from /proc/<pid>/stat; -1 when it cannot be read.
qint64 sessionOf(qint64 pid) {
    const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process name stands in parentheses and may itself hold spaces or brackets, so the split
    // starts after the last ")". From "12 (sh) S 1 12 12 0" that leaves "S 1 12 12 0", where index
    // 3 is the session. An unreadable file leaves a single empty field and so gives -1.
    const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
    return fields.size() > 3 ? fields[3].toLongLong() : -1;
}

TEST(McpStdioTransportTest, ADaemonThatLeftTheSessionEndsWithTheServer) {
    // Forks twice and calls setsid(), as daemons do, and waits until the daemon has written its pid.
    const QString daemonise = QStringLiteral(
        "(setsid sh -c 'echo $$ > daemon.tmp; mv daemon.tmp daemon; exec sleep 600' &)\n"
        "while [ ! -s daemon ]; do sleep 0.05; done\n");
    // Both ways for a server to end are covered: the client closes it, or it exits with code 0
    // after reading a request.
    const struct {
        const char* what;
        QString rest;
        bool close;
    } cases[] = {
        {"closed", QStringLiteral("cat > /dev/null\n"), true},
        {"ended by itself", QStringLiteral("read line\nexit 0\n"), false},
    };
    for (const auto& c : cases) {
        const QString folder = freshFolder();
        McpStdioTransport* child = nullptr;
        auto client = scripted(daemonise + c.rest, folder, {}, &child);
        ASSERT_TRUE(spinUntil([&] { return !readFile(folder + "/daemon").isEmpty(); }, 20s)) << c.what;
        const qint64 daemon = readFile(folder + "/daemon").trimmed().toLongLong();
        ASSERT_GT(daemon, 0) << c.what;
        const qint64 server = child->processId();
        // The case means something only if the daemon really has a session of its own; otherwise
        // ending the server's process group would be enough to reach it.
        EXPECT_NE(sessionOf(daemon), sessionOf(server)) << c.what << ": the daemon did not leave the session";

        if (c.close) {
            client->close();
        } else {
            EXPECT_EQ(failureOf(client->initialize()), QStringLiteral("连接 MCP 服务失败：进程已退出（退出码 0）"))
                << c.what;
        }

        EXPECT_TRUE(spinUntil([&] { return processGone(daemon); }, 10s)) << c.what;
        // If the expectation failed, the daemon would sleep on for up to ten minutes, so it is
        // killed here.
        if (!processGone(daemon))
            ::kill(static_cast<pid_t>(daemon), SIGKILL);
    }
}

}  // namespace
