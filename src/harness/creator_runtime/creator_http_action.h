#pragma once

#include <qcoro/qcorotask.h>
#include <QStringList>

#include "harness/core/json.h"
#include "harness/creator_runtime/creator_manifest.h"

namespace pavlune {

// The one HTTP request an http action declares, sent exactly as written (no template filling, no
// body) under the runtime's network policy: absolute http(s) addresses of admitted hosts only, a
// clamped time limit, no credential headers, no redirects followed, and a cap on the body.
class CreatorHttpAction {
public:
    static constexpr qint64 kMinLimitMs = 500;
    static constexpr qint64 kMaxLimitMs = 30000;
    static inline const QByteArray kUserAgent = QByteArrayLiteral("PavluneCreatorRuntime/1.0");

    CreatorHttpAction(CreatorAction action, QStringList allowlist, qint64 maxResponseBytes);

    // Every outcome is a reply with "type" "http"; nothing is thrown.
    QCoro::Task<Json> run() const;

private:
    CreatorAction _action;
    QStringList _allowlist;
    qint64 _maxResponseBytes;
};

}  // namespace pavlune
