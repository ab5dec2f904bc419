#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/store/append_log.h"
#include "harness/store/pooled_durable_file.h"
#include "harness/super_agent/newest_records.h"
#include "harness/super_agent/queue_entries.h"
#include "harness/super_agent/queue_order.h"
#include "harness/super_agent/super_records.h"
#include "harness/super_agent/ticket_texts.h"

namespace pavlune {

class HarnessStore;
class PluginKernel;

// The resident coordinator behind "super_agent": it keeps work tickets with a fixed mandate and runs
// them as bounded chat workers under a queue, a watchdog and stage reviews.
//
// It reaches the rest of the backend only through what it is given: the chat turn as a callback,
// the booted kernel (whose event bus and log take every coordinator line) and the data folder.
// Nothing here owns a timer or a thread: workers are coroutines on the event loop that nobody
// awaits, tied to this object's life, and the queue is drained by actions, by the end of every
// worker run and by the task scheduler's "queue" tick.
class SuperAgent : public QObject {
    Q_OBJECT
public:
    using Chat = std::function<QCoro::Task<Json>(Json payload)>;

    // Reads nothing yet: the first `handle` loads the configuration and the record sets.
    SuperAgent(Chat chat, std::shared_ptr<PluginKernel> kernel, HarnessStore& store);
    ~SuperAgent() override;

    // Answers one action after the one-time load; an unknown action answers
    // "未知 Dedad Azoru 动作：" + action. A number argument that is not finite throws.
    QCoro::Task<Json> handle(QString action, Json args);

    // Loads once; callers that arrive during the load wait for the same load. Never fails.
    QCoro::Task<> init();
    bool initialized() const { return _initialized; }

    // ---- state shown to callers and tests
    qsizetype runningCount() const { return _running.size(); }
    qint64 seq() const { return _seq; }
    QStringList persistErrors() const { return _persistErrors; }
    const SuperTicket* ticket(const QString& id) const { return _tickets.value(id); }

    // ---- records and persistence
    void _log(const QString& topic, const Json& data);
    QCoro::Task<> _persistConfig();
    QCoro::Task<> _persistTickets();

    // ---- tickets and the queue
    struct DirectTicket {
        QString goal;
        QString source;
        QString thread;
        std::optional<Json> mandate;
        qint64 priority = 5;
        std::optional<QString> notBefore;
        QStringList riskHints;
        QStringList clarifications;
    };
    QCoro::Task<SuperTicket*> _createTicketDirect(DirectTicket request);
    QCoro::Task<Json> _spawnSubagent(QString parentId, QString goal, std::optional<Json> persona, QString role);
    static Json _sanitizePersona(const Json& value);
    QCoro::Task<> _drainQueue();

    // ---- workers, the watchdog and reviews
    QCoro::Task<> _runWorker(QString id);
    static QString _workerPrompt(const SuperTicket& ticket, qint64 step);
    void _compactHistory(SuperTicket& ticket);
    QCoro::Task<bool> _watchdog(SuperTicket* ticket, QString reason);
    QCoro::Task<Json> _scanWatchdog();
    QCoro::Task<Json> _reviewTicket(SuperTicket* ticket, bool automatic);

    // ---- admission of events
    QCoro::Task<Json> _inject(Json args);
    QCoro::Task<Json> ingest(SuperTrigger trigger);
    struct Stage1 {
        QString verdict;
        QString rule;
    };
    Stage1 _stage1(const SuperTrigger& trigger) const;
    struct Stage2 {
        QString verdict;
        QString reason;
        bool act = false;
    };
    QCoro::Task<Stage2> _stage2(SuperTrigger trigger);
    static Stage2 _judgeStage2(const Json& reply);
    QCoro::Task<Json> _recordDecision(SuperTrigger trigger, QString stage1, QString stage1Rule, QString stage2,
                                      QString decision, QString reason = {}, QString ticketId = {});
    SuperTicket* _activeTicketForThread(const QString& thread) const;
    QCoro::Task<SuperTicket*> _createTicket(SuperTrigger trigger);
    QCoro::Task<> _persistSources();
    QCoro::Task<> _persistRouterContext();

    // ---- planning aids and the risk scan
    QCoro::Task<Json> _chatFor(QString prompt, QString sessionId);
    static bool _engineDegraded(const Json& reply);
    static Json _parseJsonObject(const QString& text);
    QCoro::Task<Json> _appendRecord(QString collection, Json record);
    QCoro::Task<Json> _clarify(Json args);
    QCoro::Task<Json> _implicitGoal(Json args);
    QCoro::Task<Json> _optionsAction(Json args);
    QCoro::Task<Json> _logDecision(Json args);
    Json _decisionLogView(const Json& args) const;
    static Json _deterministicRisks(const QString& goal, const std::optional<Json>& mandate, const QStringList& tools);
    static Json _normalizeModelRisks(const Json& value);
    QCoro::Task<Json> _riskScan(Json args);

signals:
    void loaded();

private:
    void _fillActions();
    void _fillTicketActions();
    void _fillAdmissionActions();
    void _fillAidActions();
    QCoro::Task<> _load();
    QCoro::Task<> _loadEvents();
    void _restoreSeq(qint64 stored);

    // Runs a write and absorbs its failure: the label joins the persistence errors (at most 50) and
    // is remembered, so the next "queue" tick writes that file again from the state in memory.
    QCoro::Task<> _safeWrite(QCoro::Task<> write, QString label);
    QCoro::Task<> _rewriteDirty();
    Json _configJson() const;

    qint64 _next() { return ++_seq; }
    SuperTicket* _find(const QString& id) const { return _tickets.value(id); }
    SuperTicket& _add(std::unique_ptr<SuperTicket> ticket);
    // Takes the ticket file as it is when something else replaced it (a restored snapshot), so no
    // stale ticket is written over it: tickets it holds take its content in their place, the others
    // leave the list.
    void _takeReplacedTickets();
    // Whether the worker's `ticket` left the list meanwhile (the ticket file is looked at first); its
    // run then ends here.
    bool _ticketGone(const QString& id, const SuperTicket* ticket);
    // Marks the ticket changed (every change of a ticket calls it): its stored form is encoded again
    // at the next rewrite, the queue takes it in again by its new revision, and the next drain looks
    // at the queue again.
    void _changed(SuperTicket& ticket);
    // A change that also sets updated_at to now.
    void _touch(SuperTicket& ticket);
    const std::vector<SuperTicket*>& _queuedInOrder();

    // ---- actions
    Json _describe() const;
    Json _ticketsReply(const Json& args) const;
    Json _contextReply(const Json& args) const;
    // The reviews of every ticket, newest first, at most `limit`.
    Json _reviewsReply(qsizetype limit = 100) const;
    Json _eventsReply() const;
    QCoro::Task<Json> _queueReply();
    QCoro::Task<Json> _createDirect(Json args);
    QCoro::Task<Json> _setObserve(Json args);
    QCoro::Task<Json> _setPolicy(Json args);
    QCoro::Task<Json> _pause(Json args);
    QCoro::Task<Json> _resume(Json args);
    QCoro::Task<Json> _defer(Json args);
    QCoro::Task<Json> _retry(Json args);
    QCoro::Task<Json> _stop(Json args);
    QCoro::Task<Json> _batchStop(Json args);
    QCoro::Task<Json> _setPriority(Json args);
    QCoro::Task<Json> _attach(Json args);
    QCoro::Task<Json> _revise(Json args);
    QCoro::Task<Json> _review(Json args);
    Json _impact(const SuperTicket& ticket, qint64* position) const;

    Chat _chat;
    std::shared_ptr<PluginKernel> _kernel;
    HarnessStore& _store;
    PooledDurableFile _ticketsFile;
    PooledDurableFile _sourcesFile;
    PooledDurableFile _routerContextFile;
    // "super_events": only ever appended to, never read whole.
    AppendLog _eventLog;
    ActionTable _actions;

    bool _initialized = false;
    bool _loading = false;
    bool _observe = true;
    qint64 _maxWorkers = 3;
    qint64 _defaultMaxSteps = 3;
    qint64 _defaultDeadlineSeconds = 180;
    bool _autoReview = true;
    qint64 _seq = 0;
    Json _rules;

    // Tickets keep their place: restored ones first, then new ones. None is ever destroyed, so a
    // pointer stays valid for this object's life: those a replaced ticket file no longer holds move
    // to `_gone`.
    std::vector<std::unique_ptr<SuperTicket>> _ticketList;
    std::vector<std::unique_ptr<SuperTicket>> _gone;
    QHash<QString, SuperTicket*> _tickets;
    // Changes whenever tickets join or leave `_ticketList`.
    quint64 _listGeneration = 0;
    TicketTexts _ticketTexts;
    QueueOrder _queueOrder;
    QueueEntries _queueEntries;
    // No queued ticket may start before this moment: found by the last drain that looked at every
    // queued ticket and started none, and dropped by every change of a ticket or of the list. Until
    // then a drain has nothing to look at, however many deferred tickets wait.
    std::optional<qint64> _queueHeldUntil;
    QSet<QString> _running;

    QList<SuperTrigger> _triggers;
    QSet<QString> _seenKeys;
    NewestRecords _decisions;
    // The event log is never trimmed: only its size and the newest lines are held.
    qint64 _eventCount = 0;
    qint64 _largestEventSeq = 0;
    std::deque<Json> _recentEvents;
    NewestRecords _clarifications;
    NewestRecords _options;
    NewestRecords _decisionLog;
    QStringList _routerContext;
    // The router context's lines as encoded for its file, kept beside it so that an event encodes
    // only its own line.
    std::vector<SharedTexts::Text> _routerContextTexts;
    QList<SourceState> _sources;
    QStringList _persistErrors;
    QSet<QString> _dirty;

    // Last: workers and writes that outlive this object stop at their next wait.
    Lifeline _lifeline;
};

}  // namespace pavlune
