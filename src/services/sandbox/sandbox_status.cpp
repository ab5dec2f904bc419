/*
 * Turns the backend's JSON policy reply into plain values and those into the text shown to the
 * user. SandboxStatus::fromJson walks the sections under "gates" and hands the quota to
 * SandboxQuota::fromJson; the summary methods only format stored fields.
 */
#include "services/sandbox/sandbox_status.h"

#include "harness/core/backend_core.h"

namespace pavlune {

namespace {

// A section that is not an object becomes an empty one, so one malformed section does not stop the
// others from being read.
Json section(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    return value.is_object() ? value : Json::object();
}

QStringList textsAt(const Json& map, const char* key) {
    QStringList texts;
    const Json value = valueAt(map, key);
    // Anything but an array gives an empty list, for which the writable and network summaries have
    // their own placeholder text.
    if (value.is_array()) {
        for (const Json& item : value)
            texts << textOf(item);
    }
    return texts;
}

qint64 integerAt(const Json& map, const char* key) {
    return BackendCore::_asInt(valueAt(map, key), 0);
}

}  // namespace

SandboxQuota SandboxQuota::fromJson(const Json& quota) {
    SandboxQuota parsed;
    parsed.cpuPercent = integerAt(quota, "cpu_percent");
    parsed.memoryMb = integerAt(quota, "memory_mb");
    parsed.timeoutSeconds = integerAt(quota, "timeout_seconds");
    // The same fallback as the field's initial value.
    parsed.actionOnExceed = textAt(quota, "action_on_exceed", QStringLiteral("terminate"));
    return parsed;
}

QString SandboxQuota::summary() const {
    return QStringLiteral("CPU ≤") + QString::number(cpuPercent) + QStringLiteral("% · 内存 ≤") +
           QString::number(memoryMb) + QStringLiteral("MB · 超时 ") + QString::number(timeoutSeconds) +
           QStringLiteral("s · 超限 ") + actionOnExceed;
}

SandboxStatus SandboxStatus::fromJson(const Json& reply) {
    SandboxStatus status;
    const Json gates = valueAt(reply, "gates");
    // Without the map not even the version is read. The result keeps 未加载 and the quota action —,
    // which sets it apart from a loaded policy with an empty quota, whose action falls back to
    // terminate.
    if (!gates.is_object())
        return status;
    status.version = textAt(reply, "version", QStringLiteral("未加载"));
    const Json files = section(gates, "file_isolation");
    status.writableRoots = textsAt(files, "writable_roots");
    status.readOnlyRoots = textsAt(files, "read_only_roots");
    status.networkAllowlist = textsAt(section(gates, "network_proxy"), "allowlist");
    status.quota = SandboxQuota::fromJson(section(gates, "quota"));
    return status;
}

QString SandboxStatus::writableSummary() const {
    return writableRoots.isEmpty() ? QStringLiteral("（无可写根）")
                                   : writableRoots.join(QStringLiteral("、"));
}

QString SandboxStatus::networkSummary() const {
    return networkAllowlist.isEmpty() ? QStringLiteral("（无出站白名单）")
                                      : networkAllowlist.join(QStringLiteral("、"));
}

QString SandboxStatus::summary() const {
    // The order of the lines is fixed. Read-only roots have no placeholder, so an empty list
    // leaves that line with its label alone.
    const QStringList lines{
        QStringLiteral("策略版本 ") + version,
        QStringLiteral("可写根：") + writableSummary(),
        QStringLiteral("只读根：") + readOnlyRoots.join(QStringLiteral("、")),
        QStringLiteral("网络白名单：") + networkSummary(),
        QStringLiteral("配额：") + quota.summary(),
    };
    return lines.join('\n');
}

}  // namespace pavlune
