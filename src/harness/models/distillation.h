#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <functional>

#include "harness/core/action_table.h"
#include "harness/core/backend_context.h"
#include "harness/core/json.h"

namespace pavlune {

class DownloadManager;
struct ModelHubAddress;

// The "distill" topic: knowledge packs counted from the stored chat turns, the user's own models
// (list, rename, delete), the distillation inputs, work traces, and base-model downloads from the
// built-in catalog.
class Distillation {
public:
    using Clock = std::function<QDateTime()>;

    Distillation(BackendContext context, DownloadManager& downloads, const ModelHubAddress& hub);

    void registerTopics(TopicTable& topics) const { topics.add("distill", _actions); }
    // The time a pack is stamped with (tests fix it).
    void setClock(Clock clock) { _clock = std::move(clock); }

    QCoro::Task<Json> _distill(Json payload) const { return _actions.dispatch(std::move(payload)); }
    QCoro::Task<Json> _distillRun() const;

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    QCoro::Task<Json> _describe() const;
    QCoro::Task<Json> _work(Json payload) const;
    QCoro::Task<Json> _refusedDistill() const;
    QCoro::Task<Json> _download(Json payload) const;
    Json _deleteModel(const QString& name) const;
    Json _renameModel(const QString& name, const QString& newName) const;

    BackendContext _context;
    DownloadManager& _downloads;
    const ModelHubAddress& _hub;
    Clock _clock;
    ActionTable _actions;
};

}  // namespace pavlune
