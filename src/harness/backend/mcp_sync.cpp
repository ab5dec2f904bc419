/*
 * Rebuilds the agent's remote tools from the stored server list. `run` is the gate: it waits for
 * its turn through `_running` and `runEnded`, then leaves the work to `runOnce`, which takes the
 * old state down, reads the list and, entry by entry, builds a client, initialises it and
 * registers its tools. `_toolNames` and `_clients` record what a run put in place, and `takeDown`
 * uses them to undo it. The object can be destroyed while a coroutine is suspended, so the watch
 * is checked after an await before members are touched again.
 */
#include "harness/backend/mcp_sync.h"

#include "harness/core/signal_wait.h"
#include "harness/plugin_kernel/mcp_stdio_transport.h"
#include "harness/store/harness_store.h"
#include "harness/tools/tool_registry.h"

namespace pavlune {

namespace {

const QString kStdioReason =
    QStringLiteral("stdio 传输需启动本机进程，移动端不支持；可在桌面端/网关使用此配置");
const QString kHttpReason = QStringLiteral("移动端仅支持 HTTP/SSE 传输，需填写服务 URL");

// `transport` must already be lower case. Any transport containing "http" passes, such as
// "streamable-http", while "sse" and "streamable" must match exactly. The URL test is
// case-sensitive, and its "http" prefix covers "https" too.
bool reachableOverHttp(const QString& transport, const QString& url) {
    const bool httpTransport = transport.contains(QStringLiteral("http")) ||
                               transport == QStringLiteral("sse") ||
                               transport == QStringLiteral("streamable");
    return httpTransport && url.startsWith(QStringLiteral("http"));
}

// A missing or non-array "args" gives an empty list, so the program starts without arguments.
QStringList argumentsOf(const Json& entry) {
    QStringList arguments;
    const Json list = valueAt(entry, "args");
    if (!list.is_array())
        return arguments;
    for (const Json& item : list)
        arguments.append(textOf(item));
    return arguments;
}

// The parameters are taken by value so that they live in the coroutine frame: the client stays
// alive until the reply arrives, even if a new run drops it meanwhile.
QCoro::Task<ToolResult> callMcpTool(std::shared_ptr<McpClient> client, QString tool, Json arguments) {
    const McpCallResult result = co_await client->callTool(std::move(tool), std::move(arguments));
    if (result.ok)
        co_return ToolResult::success(result.text);
    co_return ToolResult::failure(result.message);
}

}  // namespace

McpSync::McpSync(HarnessStore& store, ToolRegistry& tools, std::function<void(QStringList)> namesChanged,
                 McpLimits limits)
    : _store(store), _tools(tools), _namesChanged(std::move(namesChanged)), _limits(limits) {}

McpSync::~McpSync() {
    _lifeline.end();
    // A client still in its handshake is not yet in `_clients`, so it has to be closed separately.
    if (_connecting)
        _connecting->close();
    for (const auto& entry : _clients)
        entry.second->close();
}

QCoro::Task<Json> McpSync::run() {
    const Lifeline::Watch watch = _lifeline.watch();
    // A loop, not a single test: with several waiters on one signal, another may already have
    // taken the turn when this one wakes.
    while (_running) {
        co_await signalWithin(this, &McpSync::runEnded);
        if (!watch.alive())
            co_return Json::object();
    }
    // Nothing suspends between leaving the loop and setting the flag, so two runs cannot both get
    // through.
    _running = true;
    std::optional<Json> report;
    std::exception_ptr failure;
    try {
        report = co_await runOnce(watch);
    } catch (...) {
        // The exception is held back so that the flag is cleared, the names are announced and
        // waiters are woken first. Thrown straight out, it would leave `_running` set and block
        // later runs.
        failure = std::current_exception();
    }
    if (!watch.alive())
        co_return Json::object();
    // The flag is cleared before the signal, or a woken waiter would see it set and wait again.
    // The names are handed over before the signal too, because a waiter's run starts by clearing
    // them. After the signal only local variables are used.
    _running = false;
    _namesChanged(_toolNames);
    emit runEnded();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*report);
}

void McpSync::takeDown() {
    for (const QString& name : std::as_const(_toolNames))
        _tools.unregister(name);
    _toolNames.clear();
    // The member is emptied before any client is closed, so code that runs during a close finds no
    // half-closed list.
    const auto clients = std::exchange(_clients, {});
    for (const auto& entry : clients)
        entry.second->close();
}

QCoro::Task<Json> McpSync::runOnce(Lifeline::Watch watch) {
    // Happens before the first suspension, so a read that throws still leaves none of the previous
    // run's tools registered.
    takeDown();
    const Json file = co_await _store.readJson(QStringLiteral("mcp_servers.json"));
    if (!watch.alive())
        co_return Json::object();
    Json connected = Json::array();
    Json failed = Json::array();
    Json skipped = Json::array();
    const Json servers = valueAt(file, "servers");
    // Anything but an array counts as no servers: the run then only takes down and reports three
    // empty lists.
    const Json entries = servers.is_array() ? servers : Json::array();
    for (const Json& entry : entries) {
        if (!entry.is_object())
            continue;
        const QString name = textAt(entry, "name");
        // An entry without a transport counts as "stdio", even if it has a URL; with no command
        // either, it ends up in "skipped" with the stdio reason.
        const QString transport = textAt(entry, "transport", QStringLiteral("stdio")).toLower();
        std::shared_ptr<McpClient> client = clientFor(entry, transport);
        if (!client) {
            const QString reason = transport == QStringLiteral("stdio") ? kStdioReason : kHttpReason;
            skipped.push_back({{"name", u8(name)}, {"reason", u8(reason)}});
            continue;
        }
        // Published for the destructor, which closes it if the object goes away during the
        // handshake.
        _connecting = client;
        std::optional<QString> error;
        QString serverName;
        QList<McpToolInfo> tools;
        // Only `McpError` becomes a "failed" row and lets the loop go on. Any other exception ends
        // the whole run and is rethrown by `run`.
        try {
            serverName = co_await client->initialize();
            if (watch.alive())
                tools = co_await client->listTools();
        } catch (const McpError& failure) {
            error = failure.text();
        }
        if (!watch.alive())
            co_return Json::object();
        _connecting.reset();
        if (error) {
            // This client never reached `_clients`, so `takeDown` would not close it.
            client->close();
            failed.push_back({{"name", u8(name)}, {"error", u8(*error)}});
            continue;
        }
        bool replaced = false;
        for (auto& held : _clients) {
            if (held.first == name) {
                held.second = client;
                replaced = true;
            }
        }
        if (!replaced)
            _clients.append({name, client});
        const QStringList registered = registerTools(name, client, tools);
        connected.push_back(
            {{"name", u8(name)}, {"server", u8(serverName)}, {"tools", toJsonArray(registered)}});
    }
    Json report = Json::object();
    report["connected"] = std::move(connected);
    report["failed"] = std::move(failed);
    report["skipped"] = std::move(skipped);
    // Counts the names over all servers: two servers that register 3 and 2 tools give 5.
    report["registered_tools"] = _toolNames.size();
    co_return report;
}

std::shared_ptr<McpClient> McpSync::clientFor(const Json& entry, const QString& transport) const {
    const QString url = textAt(entry, "url");
    if (reachableOverHttp(transport, url))
        return std::make_shared<McpClient>(url, McpClient::Headers{}, _limits);
    // The desktop can start local servers: a "stdio" entry that names a program runs as a child in
    // the sandbox folder.
    const QString command = textAt(entry, "command").trimmed();
    // The command was trimmed above, so one made of spaces counts as missing.
    if (transport != QStringLiteral("stdio") || command.isEmpty())
        return nullptr;
    auto transportToChild = std::make_unique<McpStdioTransport>(
        command, argumentsOf(entry), _store.sub(QStringLiteral("sandbox")), _limits);
    return std::make_shared<McpClient>(std::move(transportToChild), _limits);
}

QStringList McpSync::registerTools(const QString& server, const std::shared_ptr<McpClient>& client,
                                   const QList<McpToolInfo>& tools) {
    QStringList registered;
    for (const McpToolInfo& info : tools) {
        const QString fullName = QStringLiteral("mcp.") + server + u'.' + info.name;
        // A taken name is left to its holder and kept out of `_toolNames`; otherwise the next
        // `takeDown` would unregister a tool that this class did not add.
        if (_tools.find(fullName))
            continue;
        AgentTool tool;
        tool.name = fullName;
        tool.description = QStringLiteral("[MCP:") + server + QStringLiteral("] ") + info.description;
        tool.parameters = info.inputSchema;
        // Every remote tool gets the write tier, whatever its server says about it.
        tool.tier = ApprovalTier::write;
        // The handler shares ownership of the client and sends the tool's own name, since the
        // "mcp.<server>." prefix exists only in the local registry.
        tool.handler = [client, own = info.name](Json arguments) {
            return callMcpTool(client, own, std::move(arguments));
        };
        _tools.registerTool(tool);
        _toolNames.append(fullName);
        registered.append(info.name);
    }
    return registered;
}

}  // namespace pavlune
