#pragma once

#include <qcoro/qcorotask.h>

#include "harness/core/action_table.h"
#include "harness/core/backend_core.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The "proactive_task" topic: the rules that the in-app task scheduler fires at their time of day
// (list, add, set_rule, toggle, delete). Each action reads the collection afresh.
class ProactiveTasks : private BackendCore {
public:
    explicit ProactiveTasks(HarnessStore& store);

    void registerTopics(TopicTable& topics) const { topics.add("proactive_task", _actions); }

    // Answers one action ("list" when absent).
    QCoro::Task<Json> _proactiveTask(Json payload) const;

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    static Json _list(const Json& rules);
    QCoro::Task<Json> _add(Json payload) const;
    QCoro::Task<Json> _setRule(Json rules, Json payload) const;
    QCoro::Task<Json> _toggle(Json rules, qint64 id) const;
    QCoro::Task<Json> _delete(Json rules, Json payload) const;

    HarnessStore& _store;
    ActionTable _actions;
};

}  // namespace pavlune
