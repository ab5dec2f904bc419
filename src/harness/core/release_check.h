#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// The outcome of a release check.
struct UpdateInfo {
    bool available = false;
    QString current;
    std::optional<QString> latest;
    std::optional<QString> apkUrl;
    std::optional<QString> assetName;
    std::optional<QString> sumsUrl;
    std::optional<QString> sha256;
    std::optional<qint64> size;
    std::optional<QString> notes;
    std::optional<QString> error;

    // "available", "current", "latest", "apk_url", "asset_name", "size", "sha256", "notes", "error".
    Json toJson() const;
};

// Asks where releases are published whether a newer build exists. The client's update service
// answers it; the backend only asks ("update_status").
class ReleaseCheck {
public:
    virtual ~ReleaseCheck() = default;
    // Never fails: every failure is an UpdateInfo with `error` set and `available` false.
    virtual QCoro::Task<UpdateInfo> checkLatest() const = 0;
};

}  // namespace pavlune
