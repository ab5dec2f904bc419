/*
 * Keeps the resource quota and the environment name in one JSON file and answers the rpc actions
 * that read, change and check them. Reads go to the store each time and fill gaps with defaults,
 * so a change shows on the next call without any cached state. A change is merged over the stored
 * quota, checked in full and only then written, so a refused request leaves the file as it was.
 * `check` uses fixed rules and never looks at the stored policy.
 */
#include "harness/shell/sandbox_policy.h"

#include <QUrl>

#include "harness/core/action_table.h"
#include "harness/core/backend_core.h"
#include "harness/core/time_util.h"
#include "harness/core/version.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

struct Range {
    const char* key;
    qint64 low;
    qint64 high;
    const char* message;
};

// Both bounds are allowed values. The order matters to the user: the first range that fails gives
// the only message, so a request with both CPU and memory out of range hears about the CPU.
const Range kRanges[] = {
    {"cpu_percent", 1, 100, "CPU 上限需在 1~100 之间"},
    {"memory_mb", 16, 4096, "内存上限需在 16~4096 MB 之间"},
    {"timeout_seconds", 1, 300, "超时需在 1~300 秒之间"},
};

}  // namespace

// These keys are also the filter for the stored quota, and each key of `kRanges` must be among
// them, because `_sandboxPolicySet` looks them up in the merged result.
Json SandboxPolicy::defaultQuota() {
    return {{"cpu_percent", 50}, {"memory_mb", 128}, {"timeout_seconds", 5}, {"action_on_exceed", "refuse"}};
}

QCoro::Task<QString> SandboxPolicy::environment() const {
    const Json policy = co_await _store.readJson(kFile);
    const QString name = textAt(policy, "environment");
    co_return name.isEmpty() ? QString::fromUtf8(kDefaultEnvironment) : name;
}

QCoro::Task<Json> SandboxPolicy::_quota() const {
    Json quota = defaultQuota();
    const Json stored = valueAt(co_await _store.readJson(kFile), "quota");
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            // Only known keys are taken over: a stored {"timeout_seconds": 9, "x": 1} changes the
            // timeout to 9, drops "x" and leaves the other defaults.
            if (quota.contains(it.key()))
                quota[it.key()] = it.value();
        }
    }
    co_return quota;
}

QCoro::Task<Json> SandboxPolicy::_sandboxPolicy() const {
    const QString env = co_await environment();
    Json quota = co_await _quota();
    // Nothing confines what a command touches or what it consumes: say so rather than claim it.
    quota["enforced"] = false;
    const Json gates = {
        {"file_isolation",
         {{"enabled", false},
          {"enforced", false},
          {"writable_roots", Json::array({u8(_store.root() + "/sandbox")})},
          {"read_only_roots", Json::array({u8(_store.root() + "/work")})}}},
        {"network_proxy", {{"enabled", false}, {"allowlist", Json::array()}}},
        {"quota", quota},
        {"module_gating",
         {{"deny_by_default", {"os", "subprocess", "sys", "socket"}}, {"allow", {"QtCore", "cmath"}}}},
    };
    co_return BackendCore::_ok({{"version", kVersion}, {"environment", u8(env)}, {"gates", gates}});
}

QCoro::Task<Json> SandboxPolicy::_sandboxPolicySet(Json payload) const {
    const Json current = co_await _quota();
    Json quota = Json::object();
    for (const Range& range : kRanges) {
        // The value in force is the fallback for a key the request leaves out, so a screen may
        // send just the field it changed.
        quota[range.key] =
            BackendCore::_asInt(valueAt(payload, range.key), BackendCore::_asInt(current[range.key], 0));
    }
    quota["action_on_exceed"] = u8(textAt(payload, "action_on_exceed", textOf(current["action_on_exceed"])));
    // The merged values are checked, not just the sent ones: an out-of-range number already in the
    // file also refuses the request until it is replaced. A timeout of 300 passes, 301 does not.
    for (const Range& range : kRanges) {
        const qint64 value = quota[range.key].get<qint64>();
        if (value < range.low || value > range.high)
            co_return BackendCore::_err(QString::fromUtf8(range.message));
    }
    // A name of white space alone counts as not given and keeps the stored one; any other name is
    // kept with its outer spaces.
    QString env =
        textAt(payload, "environment").trimmed().isEmpty() ? QString() : textAt(payload, "environment");
    if (env.isEmpty())
        env = co_await environment();
    const std::optional<Json> refusal =
        BackendCore::_lengthRefusal(QStringLiteral("沙箱环境名称"), env, kEnvironmentNameLimit);
    if (refusal)
        co_return *refusal;
    const Json policy = {{"quota", quota}, {"environment", u8(env)}, {"updated_at", u8(localIsoNow())}};
    co_await _store.writeJson(kFile, policy);
    co_return BackendCore::_ok({{"quota", quota}, {"environment", u8(env)}});
}

Json SandboxPolicy::check(const Json& payload) {
    const QString kind = textAt(payload, "kind", "module");
    const QString value = textAt(payload, "value");
    bool allowed = false;
    if (kind == QLatin1String("module")) {
        static const QStringList denied = {"os", "subprocess", "sys", "socket", "shutil"};
        allowed = !denied.contains(value.toLower());
    } else if (kind == QLatin1String("url")) {
        // The scheme is required because a relative reference such as "docs/a" is also a valid
        // URL.
        const QUrl url(value, QUrl::StrictMode);
        allowed = url.isValid() && !url.scheme().isEmpty();
    } else {
        // The test is on the text, not on path pieces, so "a..b" is refused as well as "../b".
        allowed = !value.contains(QLatin1String(".."));
    }
    return BackendCore::_ok(
        {{"allowed", allowed}, {"reason", allowed ? "命中内置策略白名单" : "命中内置策略拒绝规则"}});
}

void SandboxPolicy::registerRpc(ActionTable& rpc) const {
    // The handlers hold `this`, so the policy and its store must outlive the table's use of them.
    rpc.on("sandbox_policy", [this](Json) { return _sandboxPolicy(); })
        .on("sandbox_policy_set", [this](Json payload) { return _sandboxPolicySet(std::move(payload)); })
        .on("sandbox_check", [](Json payload) { return replyNow(check(payload)); });
}

}  // namespace pavlune
