/*
 * Answers the system topics: echo, capabilities, status, device readings, update check, work
 * traces and self test. registerTopics binds them to two tables, one for topics and one for rpc
 * actions. Answers that need no waiting are built at once and wrapped with replyNow, while those
 * that use the store, the release check or the sandbox contract are coroutines. Kernel figures
 * come from an optional callback, and the self test gathers independent checks into one verdict.
 */
#include "harness/system/system_topics.h"

#include <QDateTime>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include "agent/sandbox/sandboxed_shell.h"
#include "harness/core/action_table.h"
#include "harness/core/backend_core.h"
#include "harness/core/control_domains.h"
#include "harness/core/platform.h"
#include "harness/core/time_util.h"
#include "harness/core/version.h"
#include "harness/store/harness_store.h"
#include "harness/tools/cancel_token.h"
#include "harness/tools/safe_expression.h"
#include "harness/tools/tool_registry.h"
#include "harness/tools/trajectory_snapshot.h"

namespace pavlune {

namespace {

// An evaluator that throws fails its check instead of the whole self test.
bool safeExpressionWorks() {
    try {
        const ExpressionValue sum = SafeExpression::eval(QStringLiteral("2 + 3 * 4"));
        // 14 holds only if multiplication binds tighter than addition; working from left to right
        // would give 20.
        return sum.isNumber() && sum.asReal() == 14;
    } catch (const ExpressionException&) {
        return false;
    }
}

Json networkInterfaces() {
    Json list = Json::array();
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        Json addresses = Json::array();
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Loopback and link-local addresses do not tell how the device can be reached from
            // other networks, so they are skipped.
            if (ip.isLoopback() || ip.isLinkLocal())
                continue;
            addresses.push_back(u8(ip.toString()));
        }
        if (!addresses.empty())
            list.push_back({{"name", u8(nic.name())}, {"addresses", addresses}});
    }
    return list;
}

}  // namespace

// Several handlers capture `this`, so this object has to outlive both tables' use of them. The
// handlers for reload and dependency_event call static methods and capture nothing.
void SystemTopics::registerTopics(TopicTable& topics, ActionTable& rpc) const {
    // "ping" and "echo" share this handler: the payload comes back unchanged under the key "echo".
    const TopicTable::Handler echo = [](Json payload) {
        return replyNow(BackendCore::_ok({{"echo", std::move(payload)}}));
    };
    topics.add("ping", echo);
    topics.add("echo", echo);
    topics.add("capability_negotiation", [this](Json) { return replyNow(_capabilities()); });
    topics.add("status", [this](Json) { return replyNow(_status()); });
    topics.add("reload", [](Json) { return replyNow(_reload()); });
    topics.add("dependency_event", [](Json) { return replyNow(_dependencyEvent()); });
    topics.add("perception_event", [this](Json) { return _perceptionEvent(); });
    topics.add("update_status", [this](Json) { return _updateStatus(); });
    topics.add("responsibility_trace", [this](Json) { return _responsibilityTrace(); });
    // Not the same answer as the "status" topic: this runs the self test at once, with the sandbox
    // contract in whatever state it is, while "selftest" waits for the contract first.
    rpc.on("status", [this](Json) { return replyNow(_selfTest()); });
    rpc.on("selftest", [this](Json) { return _selfTestAsync(); });
}

Json SystemTopics::_capabilities() const {
    // Without a callback a default-constructed summary stands in, so the answer keeps the same
    // keys.
    const KernelSummary kernel = _kernelSummary ? _kernelSummary() : KernelSummary{};
    // The kernel figures, tool names, control domains, Qt version and data folder are read at call
    // time. The feature sections further down are constants, so changing a limit in a feature,
    // such as the 6 members of a model group, does not change it here. A braced list of key and
    // value pairs becomes a JSON object, while a list like {"text"} becomes an array.
    return {
        {"ok", true},
        {"name", "pavlune-in-process-harness"},
        {"version", kVersion},
        {"transport", kTransport},
        {"runtime", u8("Qt " + QString::fromLatin1(qVersion()).section(' ', 0, 0))},
        {"backend", "C++20 EmbeddedBackend (Qt event loop, QCoro coroutines)"},
        {"python", "not-used"},
        {"control_domains", toJsonArray(controlDomains())},
        {"hot_path_topics", {"stream_token", "trajectory", "download_progress", "sandbox_result"}},
        {"multimodal_channels", {"text"}},
        {"realtime_categories", {"chat", "tool", "trajectory"}},
        {"ready", true},
        {"tools", toJsonArray(_context.tools.names())},
        {"streaming", true},
        {"local_inference", true},
        {"data_dir", u8(_context.store.root())},
        {"plugin_kernel",
         {{"architecture", "micro-kernel: every capability is a mounted plug-in behind a seam"},
          {"booted", kernel.booted},
          {"mounted", kernel.mounted},
          {"seams", kernel.seams},
          {"run_modes", {"standard", "ptc", "minimal", "creator"}}}},
        {"super_agent",
         {{"architecture", "router-worker + triggers + two-stage-filter + watchdog"},
          {"initialized", kernel.coordinatorInitialized},
          {"observe_default", true}}},
        {"knowledge_base",
         {{"architecture", "multi-library + local-bm25 + citation + snapshot"},
          {"storage", "app-private-json"},
          {"cloud_upload", false}}},
        {"workflow",
         {{"architecture", "sequential prompt/shell/knowledge steps + batch + daily trigger"},
          {"storage", "app-private-json"}}},
        {"snapshot",
         {{"architecture", "local file copies + sha256 manifest + auto pre-restore backup"},
          {"cloud_enabled", false}}},
        {"model_group",
         {{"architecture", "parallel members + cross-compare + moderator synthesis"},
          {"max_members", 6},
          {"key_isolation", true}}},
        {"app_market",
         {{"architecture", "persona + workflows + knowledge + permission preset bundle"},
          {"payment_enabled", false}}},
        {"team_space",
         {{"architecture", "local shared dir + roles + append-only audit log"},
          {"cross_device_sync", false}}},
        {"creator",
         {{"architecture", "declarative manifest + validate + hot activate into kernel"},
          {"actions", {"prompt", "http", "shell"}}}},
        {"experience", {{"architecture", "local BM25 patterns + heuristic/model adaptation"}}},
        {"account_ops", {{"architecture", "credential-ref only + human approval + audit + real IM send"}}},
        {"video_studio", {{"architecture", "ffmpeg command builder + injected sandbox shell + job records"}}},
        {"ui_customization",
         {{"architecture", "theme/layout presets + import/export + global/project scope"}}},
    };
}

Json SystemTopics::_status() const {
    Json handlers = Json::array();
    // The list is built from the control domains, not from the topic table, so registering a topic
    // does not add it here.
    for (const QString& topic : controlDomains())
        handlers.push_back(u8("control/" + topic));
    const KernelSummary kernel = _kernelSummary ? _kernelSummary() : KernelSummary{};
    // `pid` and `debug` are constants; 0 is not a process id that was read. The tool count and the
    // kernel figures are current.
    return {{"status", "ok"},
            {"pid", 0},
            {"transport", kTransport},
            {"handlers", handlers},
            {"tools", _context.tools.length()},
            {"debug", false},
            {"kernel_booted", kernel.booted},
            {"kernel_mounted", kernel.mounted}};
}

Json SystemTopics::_reload() {
    // A fixed answer: the call changes no state.
    return BackendCore::_ok(
        {{"reloaded", true}, {"message", "内嵌后端常驻，无需重载；策略与文件在下次请求时重新读取。"}});
}

Json SystemTopics::_dependencyEvent() {
    // The lists are written out by hand and nothing is probed, so a new dependency has to be added
    // here as well.
    return BackendCore::_ok(
        {{"installed",
          {"QtCore", "QIODevice", "QProcess", "QStandardPaths", "QNetworkAccessManager", "QtDBus"}},
         {"missing", Json::array()},
         {"note", "内嵌后端只依赖界面工具包（Qt）与随应用打包的库，不依赖任何 Python 解释器。"}});
}

QCoro::Task<Json> SystemTopics::_perceptionEvent() const {
    // Taken once and used for both time texts and the offset, so the three agree even if the clock
    // passes a daylight-saving change meanwhile.
    const QDateTime now = QDateTime::currentDateTime();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The offset comes in seconds and is reported in minutes: 19800 gives 330. The two null sizes
    // are not measured; null keeps them from being read as 0.
    Json snapshot = {
        {"ok", true},
        {"source", "device-local-real"},
        {"captured_at", u8(now.toString(Qt::ISODateWithMs))},
        {"local_time", u8(now.toString("yyyy-MM-dd HH:mm:ss.zzz"))},
        {"timezone", u8(QString::fromUtf8(zone.id()))},
        {"utc_offset_minutes", zone.offsetFromUtc(now) / 60},
        {"platform", kHostPlatform},
        {"platform_version",
         u8("Qt " + QString::fromLatin1(qVersion()) + " on " + QSysInfo::prettyProductName())},
        {"hostname", u8(QSysInfo::machineHostName())},
        {"cpu_count", QThread::idealThreadCount()},
        {"locale", u8(QLocale::system().name())},
        {"workspace", u8(_context.store.root())},
        {"memory_kb", nullptr},
        {"workspace_free_kb", nullptr},
        {"network_interfaces", networkInterfaces()},
    };
    // Names the kinds of data left out, so a reader can tell "not collected" from "nothing found".
    snapshot["not_collected"] = {"屏幕内容", "摄像头", "麦克风波形", "传感器", "位置", "无障碍"};
    snapshot["note"] =
        "以上均为本机真实读数。屏幕/传感器/"
        "位置等需要系统权限，本应用未申请，未采集的数据一律不编造；需要时请在系统设置授权后接入对应插件。";
    co_return snapshot;
}

QCoro::Task<Json> SystemTopics::_updateStatus() const {
    // The release checker is optional; without it the answer is an error and no check is made.
    if (!_releases)
        co_return BackendCore::_err(QStringLiteral("未配置更新检查"));
    const UpdateInfo info = co_await _releases->checkLatest();
    // A value the check did not supply becomes null, so the key is present either way.
    const Json latest = info.latest ? Json(u8(*info.latest)) : Json(nullptr);
    const Json apkUrl = info.apkUrl ? Json(u8(*info.apkUrl)) : Json(nullptr);
    // A failed check still passes on the current version and whatever was learned of the latest
    // one. `available` is set to false whatever the result says, and size and notes are left out.
    if (info.error) {
        co_return Json{{"ok", false},        {"current", u8(info.current)}, {"latest", latest},
                       {"available", false}, {"apk_url", apkUrl},           {"error", u8(*info.error)}};
    }
    co_return Json{{"ok", true},
                   {"current", u8(info.current)},
                   {"latest", latest},
                   {"available", info.available},
                   {"apk_url", apkUrl},
                   {"size", info.size ? Json(*info.size) : Json(nullptr)},
                   {"notes", info.notes ? Json(u8(*info.notes)) : Json(nullptr)}};
}

QCoro::Task<Json> SystemTopics::_responsibilityTrace() const {
    // The set name must match the one _appendTrace inserts into, or new traces would not show up
    // here.
    const Json traces = co_await _context.store.readRecords("work_traces");
    co_return BackendCore::_ok({{"traces", traces}, {"file", u8(_context.store.file("work_traces.json"))}});
}

QCoro::Task<qint64> SystemTopics::_appendTrace(Json record) const {
    // `record` is taken by value so that it lives in the coroutine's frame until the insert
    // completes. The number returned is the store's own answer.
    co_return co_await _context.store.insert("work_traces", record);
}

Json SystemTopics::_selfTest() const {
    // Builds an empty snapshot and appends one message; the "trajectory" check below then expects
    // exactly one cell.
    const TrajectorySnapshot probe =
        TrajectorySnapshot(QStringLiteral("probe")).append(TrajectoryCellKind::message, QStringLiteral("ok"));
    // The checks run when this object is built, and the cube check only looks at names already
    // loaded. An exception from one of them would end the whole self test, which is why the
    // evaluator and cancel token checks catch the ones they expect.
    Json checks = {
        {kSandboxCheck, !_context.sandbox().cubeNames().isEmpty()},
        {"store_writable", _context.store.writable()},
        {"safe_expression", safeExpressionWorks()},
        {"tool_registry", _context.tools.length() > 0},
        {"trajectory", probe.cells().size() == 1},
        {"cancel_token", _cancelTokenSelfTest()},
    };
    bool ok = true;
    // Iterating a JSON object visits its values, so a check added above counts without a change
    // here. One false value is enough to turn the status to "degraded".
    for (const Json& passed : checks)
        ok = ok && passed == true;
    return {
        {"ok", ok}, {"status", ok ? "ok" : "degraded"}, {"checks", checks}, {"not_covered", {"streaming"}}};
}

QCoro::Task<Json> SystemTopics::_selfTestAsync() const {
    // Loads the contract first, so that the cube check judges the loaded contract and does not
    // fail merely because it was asked early. If the wait throws, no report is made.
    co_await _context.sandbox().ensureLoaded();
    co_return _selfTest();
}

bool SystemTopics::_cancelTokenSelfTest() {
    CancelTokenSource source;
    const CancelToken& token = source.token();
    // Must be read before the cancel below, as it proves that a new token does not start out
    // cancelled.
    const bool freshIsLive = !token.cancelled();
    source.cancel(QStringLiteral("probe"));
    bool threw = false;
    try {
        // Expected to throw. Returning normally leaves `threw` false and fails the check, while an
        // exception of another type passes on to the caller.
        token.throwIfCancelled();
    } catch (const CancelledException&) {
        threw = true;
    }
    // All four must hold: live at first, cancelled afterwards, the reason carried over from the
    // source to the token, and the throw.
    return freshIsLive && token.cancelled() && token.reason() == QStringLiteral("probe") && threw;
}

}  // namespace pavlune
