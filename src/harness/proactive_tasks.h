#pragma once

#include <qcoro/qcorotask.h>

#include "harness/core/backend_core.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The "proactive_task" topic: the rules that the in-app task scheduler fires at their time of day
// (list, add, set_rule, toggle, delete). Each action reads the collection afresh.
class ProactiveTasks : private BackendCore {
public:
    explicit ProactiveTasks(HarnessStore& store) : _store(store) {}

    // Answers one action ("list" when absent).
    QCoro::Task<Json> _proactiveTask(Json payload) const;

private:
    static Json _list(const Json& rules);
    QCoro::Task<Json> _add(const Json& payload) const;
    QCoro::Task<Json> _setRule(const Json& rules, const Json& payload) const;
    QCoro::Task<Json> _toggle(const Json& rules, qint64 id) const;
    QCoro::Task<Json> _delete(const Json& rules, const Json& payload) const;

    HarnessStore& _store;
};

}  // namespace pavlune
