#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "harness/core/action_table.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The one active local model ("active.json") and the version pool it is chosen from: the model
// cards the user places in "cards" and the GGUF weight files in "models". Nothing here writes a
// card or a weight file; activation only names one that is already in the pool.
class ModelRoute {
public:
    static constexpr const char* kActiveFile = "active.json";

    explicit ModelRoute(const HarnessStore& store);

    // Installs "model_route" and the rpc action "active".
    void registerTopics(TopicTable& topics, ActionTable& rpc) const;

    // The "model_route" topic: "list" (default), "activate" and "rollback".
    QCoro::Task<Json> _modelRoute(Json payload) const;
    // The rpc action "active": the active record's base and chat paths, the weight files and the
    // quantisation read from the first of them.
    QCoro::Task<Json> _activeModel() const;

    // The two steps of "activate", apart so that a pool can be taken before its files change.
    // Cards first, then weight files, each in name order, flagged against the active record.
    Json _versionPool(const Json& record) const;
    // Activates the pool entry whose tag is the payload's "tag", else "path", else "gguf".
    QCoro::Task<Json> _activate(Json payload, Json pool) const;
    // The weight file a version names by its tag or full path: the file itself, or the GGUF file
    // a card names ("gguf" or "weight"); empty when there is none.
    QString _weightOf(const Json& pool, const QString& key) const;

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    // Whether `path` is a regular file whose real path still lies in "cards" or "models".
    bool _inVersionFolder(const QString& path) const;

    const HarnessStore& _store;
    ActionTable _actions;
};

}  // namespace pavlune
