#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/experience/experience_index.h"
#include "harness/store/durable_file.h"
#include "harness/store/replacement_fences.h"

namespace pavlune {

class ConfinedFolder;
class HarnessStore;

// Reusable experience patterns in "experience_library.json": what worked for which task, where it
// came from (entered by hand, a workflow run, a coordinator ticket) and how often reusing it worked.
// The experience page makes one over the data folder each time it opens.
//
// The document is kept in memory, and read again before any operation when its file is no longer the
// one last read or written (another page, another library object), so that a save never drops what
// another writer added. Everything runs on the event loop without a wait between reading and
// changing. File errors of the store reach the caller as exceptions.
//
// An import, which can add thousands of patterns, has its document encoded and written on the pool
// while the loop goes on. Until that write has landed nothing changes the document: every change,
// of this library or another over the same store, and a replacement of the file by the store (a
// restored snapshot) first waits for the write that runs, so writes land in the order of the
// changes and none lands over a replacement.
class ExperienceLibrary {
public:
    static constexpr const char* kFileName = "experience_library.json";

    // A chat turn: {text, session_id} to a reply map {ok, reply, engine, ...}.
    using Chat = std::function<QCoro::Task<Json>(Json payload)>;

    explicit ExperienceLibrary(HarnessStore& store);
    // Waits for a write of an import that still runs.
    ~ExperienceLibrary();
    ExperienceLibrary(const ExperienceLibrary&) = delete;
    ExperienceLibrary& operator=(const ExperienceLibrary&) = delete;

    // Copies of every pattern, oldest first.
    Json list();

    // {ok: true, pattern} or {ok: false, error}.
    Json addManual(const QString& name, const QString& task, const QString& approach, const QStringList& steps,
                   const QStringList& tags);

    // One reuse of a pattern: {ok: true, pattern, uses, successes, success_rate} or {ok: false,
    // error: "经验不存在"}. A stored count that is not a number throws before anything changes.
    Json recordOutcome(const QString& id, bool success, const QString& notes);

    // Patterns from the successful workflow runs and the finished coordinator tickets not imported
    // before: {ok: true, imported, skipped, ids}, once the file holds them.
    QCoro::Task<Json> importFromRuns();
    QCoro::Task<Json> importFromTickets();

    // At most 8 patterns that fit the query, best first, each with a snippet.
    Json search(const QString& query);

    // A plan for carrying a pattern over to a new task: the model's when `chat` gives a real one,
    // else written from the pattern. Changes nothing.
    QCoro::Task<Json> adapt(QString id, QString newTask, Chat chat = {});

private:
    struct Written {
        QString error;
        FileIdentity identity;
    };

    Json& patterns();
    void load();
    void save();
    // Sets "updated_at" and writes the document on the pool; throws StoreError when that failed.
    QCoro::Task<> saveOnPool();
    // The file that held no JSON object, kept beside the new one instead of being lost.
    void keepUnreadable();
    // Waits for the writes of the library file that run on the pool, this library's and others'.
    void settleWrites();
    // Waits for this library's write, if one runs, and takes its outcome.
    void settleWrite();
    // Runs on the pool over a document nobody changes meanwhile and the store's folder, which
    // outlives every write.
    static Written writeDocument(const ConfinedFolder* folder, QString root, std::shared_ptr<const Json> document);
    void append(Json pattern);
    Json* find(const QString& id);
    using PatternOf = std::optional<Json> (*)(const Json& record, const QString& id, const QString& now);
    // Imports the records of `collection` whose status is "done" and that no pattern of `source`
    // came from yet, each made a pattern by `patternOf`.
    QCoro::Task<Json> importDone(const char* collection, const char* source, PatternOf patternOf);
    // The pattern a run or a ticket gives, or none when it holds too little.
    static std::optional<Json> patternOfRun(const Json& run, const QString& id, const QString& now);
    static std::optional<Json> patternOfTicket(const Json& ticket, const QString& id, const QString& now);
    static QString sourceKey(const QString& source, const QString& ref);
    static Json newPattern(const QString& name, const QString& task, const QString& approach,
                           const QStringList& steps, const QStringList& tags, const QString& source,
                           const QString& sourceRef, const QString& now);
    static Json copyPattern(const Json& pattern);

    HarnessStore& _store;
    // Shared with a write that runs on the pool, which only reads it.
    std::shared_ptr<Json> _document;
    // The file the document was read from or last written to.
    FileIdentity _identity;
    // The bytes of a file that held no JSON object, set aside at the next save instead of lost.
    std::optional<QByteArray> _unreadable;
    // "source\nref" of every imported pattern, so an import is not made twice.
    QSet<QString> _sources;
    // Built at the first search after a read, then kept up to date.
    std::optional<ExperienceIndex> _index;
    // The write on the pool whose outcome is not taken yet, and its number.
    QFuture<Written> _writing;
    bool _writePending = false;
    quint64 _writes = 0;
    ReplacementFences::Fence _fence;
    Lifeline _lifeline;
};

}  // namespace pavlune
