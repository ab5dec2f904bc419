#pragma once

#include <qcoro/qcorotask.h>

#include "harness/core/action_table.h"
#include "harness/core/backend_core.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// A record of the collection "approvals": {"id", "action", "status", "ts"}, the id given by the
// store. Status "pending", "approved" or "denied".
struct ApprovalRecord {
    static constexpr const char* kCollection = "approvals";

    // A new request for `action`, pending, stamped now (without its id).
    static Json pending(const QString& action);
};

// The "security_approval" topic: approval requests (list, request, approve, deny). A decision may
// be changed later in either direction; records are never deleted here.
class SecurityApprovals : private BackendCore {
public:
    explicit SecurityApprovals(HarnessStore& store);

    void registerTopics(TopicTable& topics) const { topics.add("security_approval", _actions); }

    // Answers one action ("list" when absent).
    QCoro::Task<Json> _securityApproval(Json payload) const;

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    QCoro::Task<Json> _decide(qint64 id, const char* status) const;

    HarnessStore& _store;
    ActionTable _actions;
};

}  // namespace pavlune
