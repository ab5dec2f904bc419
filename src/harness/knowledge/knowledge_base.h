#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/knowledge/knowledge_file.h"
#include "harness/knowledge/knowledge_index.h"
#include "harness/knowledge/web_page_fetch.h"

class QNetworkAccessManager;

namespace pavlune {

class HarnessStore;

// The user's private knowledge libraries: libraries, the documents ingested into them and the
// chunks each document is cut into, with search, cited context blocks and library snapshots. One
// per backend, shared by the "knowledge_base" topic, the chat turn, workflows and app installs.
// The whole state is held in memory after the first use and written whole at every change.
class KnowledgeBase {
public:
    static constexpr qint64 kMaxTextChars = 8388608;
    static constexpr qint64 kMaxFileBytes = 8388608;
    static constexpr int kKeptSnapshots = 10;
    static constexpr int kContextTopK = 4;

    KnowledgeBase(const HarnessStore& store, QNetworkAccessManager& network);
    ~KnowledgeBase();
    KnowledgeBase(const KnowledgeBase&) = delete;
    KnowledgeBase& operator=(const KnowledgeBase&) = delete;

    // Installs "knowledge_base".
    void registerTopics(TopicTable& topics) const;

    // One action of the topic; "list" when `action` is empty.
    QCoro::Task<Json> handle(QString action, Json payload);

    // The cited excerpts of the best `topK` chunks for `query`, as lines for a system text; "" when
    // the query is blank or nothing matches.
    QCoro::Task<QString> contextBlock(QString query, QString personaId = {}, QStringList libraryIds = {},
                                      int topK = kContextTopK);

    // Reads the state and indexes it off the event loop ahead of the first search, so that the
    // first chat turn's block only searches. Overlapping callers share the work.
    QCoro::Task<> warm();

    // Where web pages may be fetched from (tests treat their loopback servers as public hosts).
    void setPagePolicy(WebPagePolicy policy);

private:
    void _fillActions();
    // Reads the state once (overlapping first calls share the read), and again when something
    // else replaced the file.
    QCoro::Task<> _ensureLoaded();
    // Reads the file on the pool and takes the read up as the state.
    QCoro::Task<> _load();
    QCoro::Task<Json> _dispatch(QString action, Json payload);

    Json _stats() const;
    Json _view(const Json& library) const;
    KnowledgeRecord* _findLibrary(const QString& id);

    Json _list() const;
    QCoro::Task<Json> _create(Json payload);
    QCoro::Task<Json> _update(Json payload);
    QCoro::Task<Json> _delete(Json payload);
    Json _docs(const Json& payload);
    Json _dump(const Json& payload);
    QCoro::Task<Json> _deleteDoc(Json payload);
    QCoro::Task<Json> _snapshot(Json payload);
    Json _snapshots(const Json& payload);
    QCoro::Task<Json> _restore(Json payload);
    QCoro::Task<Json> _search(KnowledgeQuery query);
    // The hits point into the state: they are read before it can change.
    KnowledgeHits _searchNow(const KnowledgeQuery& query);
    void _removeLibrary(const QString& id);
    // False when no document has this id.
    bool _removeDocument(const QString& id);
    // The library's documents and chunks become `documents` and `chunks`, placed after all others.
    void _replaceContent(const QString& libraryId, KnowledgeRecords documents, KnowledgeRecords chunks);
    // Brings the index up to the stored chunks, off the event loop (overlapping callers share a
    // build); only the libraries whose chunks changed are indexed again.
    QCoro::Task<> _ensureIndex();
    void _chunksChanged(const QString& library);
    void _allChanged();
    // The documents changed where the chunks did not: indexed again, every library's postings kept.
    void _documentsMoved();

    QCoro::Task<Json> _ingestText(QString libraryId, QString name, QString path, QString text);
    QCoro::Task<Json> _ingestFile(Json payload);
    QCoro::Task<Json> _ingestUrl(Json payload);

    const HarnessStore& _store;
    QNetworkAccessManager& _network;
    WebPagePolicy _pagePolicy;
    ActionTable _actions;
    KnowledgeFile _file;
    std::optional<KnowledgeState> _state;
    // The read under way, taken up by `_load` alone; its waiters go on when it settles.
    std::shared_ptr<detail::Outcome<void>> _loading;
    // The index and the version of the state it was built from; the libraries changed since.
    std::shared_ptr<KnowledgeIndex> _index;
    quint64 _indexVersion = 0;
    quint64 _stateVersion = 1;
    QSet<QString> _changedLibraries;
    bool _changedAll = true;
    std::shared_ptr<QFuture<std::shared_ptr<KnowledgeIndex>>> _building;
    quint64 _buildingVersion = 0;
    Lifeline _lifeline;
};

}  // namespace pavlune
