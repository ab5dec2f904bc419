/*
 * Records approval requests and the decisions on them. A request is stored as pending and answered
 * with its new id; "approve" and "deny" both end in _decide, which sends the store a patch for
 * that id. Nothing here waits for a decision or acts on one.
 */
#include "harness/plugins/security_approvals.h"

#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"

namespace pavlune {

Json ApprovalRecord::pending(const QString& action) {
    return {{"action", u8(action)}, {"status", "pending"}, {"ts", nowTs()}};
}

SecurityApprovals::SecurityApprovals(HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知 security_approval 动作："), QStringLiteral("list")) {
    _fillActions();
}

void SecurityApprovals::_fillActions() {
    _actions
        .on("list",
            [this](Json) -> QCoro::Task<Json> {
                const Json approvals = co_await _store.readRecords(ApprovalRecord::kCollection);
                co_return _ok({{"approvals", approvals}});
            })
        .on("request",
            [this](Json payload) -> QCoro::Task<Json> {
                // The fallback name is for a payload without "name". The length check comes before
                // the insert, so a refused request leaves no record.
                const QString name = textAt(payload, "name", QStringLiteral("未命名操作"));
                const std::optional<Json> refusal = _lengthRefusal(QStringLiteral("操作名称"), name);
                if (refusal)
                    co_return *refusal;
                const Json record = ApprovalRecord::pending(name);
                const qint64 id = co_await _store.insert(ApprovalRecord::kCollection, record);
                co_return _ok({{"id", id}});
            })
        .on("approve", [this](Json payload) { return _decide(_idOf(payload), "approved"); })
        .on("deny", [this](Json payload) { return _decide(_idOf(payload), "denied"); });
}

QCoro::Task<Json> SecurityApprovals::_securityApproval(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

QCoro::Task<Json> SecurityApprovals::_decide(qint64 id, const char* status) const {
    // The earlier status is not read, so a decision needs no pending record; "ok" false means the
    // store reported no update.
    const Json patch = {{"status", status}};
    const bool updated = co_await _store.update(ApprovalRecord::kCollection, id, patch);
    co_return Json{{"ok", updated}};
}

}  // namespace pavlune
