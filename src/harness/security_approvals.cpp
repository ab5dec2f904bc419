/*
 * Keeps a stored list of operations waiting for a yes or no, and answers one payload per call
 * according to its action. A request is filed as pending and its id returned; approve and deny
 * take such an id and change the record's status through `_decide`. Nothing here runs or holds
 * back the operation itself.
 */
#include "harness/security_approvals.h"

#include "harness/core/time_util.h"
#include "harness/store.h"

namespace pavlune {

Json ApprovalRecord::pending(const QString& action) {
    return {{"action", u8(action)}, {"status", "pending"}, {"ts", nowTs()}};
}

QCoro::Task<Json> SecurityApprovals::_securityApproval(Json payload) const {
    const QString action = _action(payload, QStringLiteral("list"));
    if (action == QLatin1String("list")) {
        const Json approvals = co_await _store.readRecords(ApprovalRecord::kCollection);
        co_return _ok({{"approvals", approvals}});
    }
    if (action == QLatin1String("request")) {
        const Json record = ApprovalRecord::pending(textAt(payload, "name", QStringLiteral("未命名操作")));
        const qint64 id = co_await _store.insert(ApprovalRecord::kCollection, record);
        co_return _ok({{"id", id}});
    }
    const qint64 id = _idOf(payload);
    if (action == QLatin1String("approve"))
        co_return co_await _decide(id, "approved");
    if (action == QLatin1String("deny"))
        co_return co_await _decide(id, "denied");
    co_return _err(QStringLiteral("未知 security_approval 动作：") + action);
}

QCoro::Task<Json> SecurityApprovals::_decide(qint64 id, const char* status) const {
    const Json patch = {{"status", status}};
    const bool updated = co_await _store.update(ApprovalRecord::kCollection, id, patch);
    // False when the store reports no update; the reply then carries no error text.
    co_return Json{{"ok", updated}};
}

}  // namespace pavlune
