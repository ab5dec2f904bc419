#pragma once

#include <QString>
#include <QStringList>

#include "harness/core/json.h"

namespace pavlune {

// The resource quota of the sandbox policy, as the screens show it.
struct SandboxQuota {
    qint64 cpuPercent = 0;
    qint64 memoryMb = 0;
    qint64 timeoutSeconds = 0;
    QString actionOnExceed = QStringLiteral("terminate");

    static SandboxQuota fromJson(const Json& quota);
    // "CPU ≤50% · 内存 ≤128MB · 超时 5s · 超限 refuse"
    QString summary() const;
};

// The backend's sandbox policy reply, read for the screens.
struct SandboxStatus {
    QString version = QStringLiteral("未加载");
    QStringList writableRoots;
    QStringList readOnlyRoots;
    QStringList networkAllowlist;
    SandboxQuota quota{0, 0, 0, QStringLiteral("—")};

    // The not-loaded status when the reply has no "gates" map.
    static SandboxStatus fromJson(const Json& reply);

    QString writableSummary() const;
    QString networkSummary() const;
    // Five lines: version, writable roots, read-only roots, network allowlist, quota.
    QString summary() const;
};

}  // namespace pavlune
