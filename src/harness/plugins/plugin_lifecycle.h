#pragma once

#include <qcoro/qcorotask.h>

#include "harness/core/action_table.h"
#include "harness/core/backend_core.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The "plugin_lifecycle" topic: the pool of installed plug-in descriptors in the data folder's
// "plugins" folder (list, install, uninstall).
class PluginLifecycle : private BackendCore {
public:
    explicit PluginLifecycle(HarnessStore& store);

    void registerTopics(TopicTable& topics) const { topics.add("plugin_lifecycle", _actions); }

    // Answers one action ("list" when absent).
    QCoro::Task<Json> _pluginLifecycle(Json payload) const;

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    Json _list() const;
    Json _install(const QString& name) const;
    Json _uninstall(const QString& name) const;

    HarnessStore& _store;
    ActionTable _actions;
};

}  // namespace pavlune
