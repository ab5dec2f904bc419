#pragma once

#include <qcoro/qcorotask.h>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/backend_context.h"
#include "harness/core/json.h"
#include "harness/models/model_catalog.h"
#include "harness/models/model_hub.h"

class QNetworkAccessManager;

namespace pavlune {

class DownloadManager;

// The "model_store" topic: the built-in catalog and the files already downloaded, the model hub's
// search, file lists and file downloads, download jobs and their progress ("download_progress"
// events), and the hardware summary (also the rpc action "hardware").
class ModelStore {
public:
    ModelStore(BackendContext context, DownloadManager& downloads, QNetworkAccessManager& network);

    void registerTopics(TopicTable& topics, ActionTable& rpc) const;

    // Where the hub is reached; tests and mirrors change it.
    void setHubAddress(ModelHubAddress address) { _address = std::move(address); }
    const ModelHubAddress& hubAddress() const { return _address; }

    QCoro::Task<Json> _modelStore(Json payload) const { return _actions.dispatch(std::move(payload)); }
    QCoro::Task<Json> _hardware() const;

private:
    Json _catalog(const Json& payload) const;
    QCoro::Task<Json> _download(Json payload) const;
    QCoro::Task<Json> _hubSearch(Json payload) const;
    QCoro::Task<Json> _hubFiles(Json payload) const;
    QCoro::Task<Json> _hubDownload(Json payload) const;
    Json _status(const Json& payload) const;
    Json _emitProgress(const QString& jobId) const;

    BackendContext _context;
    DownloadManager& _downloads;
    ModelHubAddress _address = ModelHubAddress::fromSettings();
    ModelHub _hub;
    ActionTable _actions;
    // Last: a download still being probed when the backend goes away must not touch this after.
    Lifeline _lifeline;
};

}  // namespace pavlune
