#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "harness/core/json.h"
#include "harness/experience/experience_index.h"
#include "harness/store/durable_file.h"

namespace pavlune {

class HarnessStore;

// Reusable experience patterns in "experience_library.json": what worked for which task, where it
// came from (entered by hand, a workflow run, a coordinator ticket) and how often reusing it worked.
// The experience page makes one over the data folder each time it opens.
//
// The document is kept in memory, and read again before any operation when its file is no longer the
// one last read or written (another page, another library object), so that a save never drops what
// another writer added. Everything runs on the event loop without a wait between reading and
// writing. File errors of the store reach the caller as exceptions.
class ExperienceLibrary {
public:
    static constexpr const char* kFileName = "experience_library.json";

    // A chat turn: {text, session_id} to a reply map {ok, reply, engine, ...}.
    using Chat = std::function<QCoro::Task<Json>(Json payload)>;

    explicit ExperienceLibrary(HarnessStore& store);

    // Copies of every pattern, oldest first.
    Json list();

    // {ok: true, pattern} or {ok: false, error}.
    Json addManual(const QString& name, const QString& task, const QString& approach, const QStringList& steps,
                   const QStringList& tags);

    // One reuse of a pattern: {ok: true, pattern, uses, successes, success_rate} or {ok: false,
    // error: "经验不存在"}. A stored count that is not a number throws before anything changes.
    Json recordOutcome(const QString& id, bool success, const QString& notes);

    // Patterns from the successful workflow runs and the finished coordinator tickets not imported
    // before: {ok: true, imported, skipped, ids}.
    Json importFromRuns();
    Json importFromTickets();

    // At most 8 patterns that fit the query, best first, each with a snippet.
    Json search(const QString& query);

    // A plan for carrying a pattern over to a new task: the model's when `chat` gives a real one,
    // else written from the pattern. Changes nothing.
    QCoro::Task<Json> adapt(QString id, QString newTask, Chat chat = {});

private:
    Json& patterns();
    void load();
    void save();
    void append(Json pattern);
    Json* find(const QString& id);
    using PatternOf = std::optional<Json> (*)(const Json& record, const QString& id, const QString& now);
    // Imports the records of `collection` whose status is "done" and that no pattern of `source`
    // came from yet, each made a pattern by `patternOf`.
    Json importDone(const char* collection, const char* source, PatternOf patternOf);
    // The pattern a run or a ticket gives, or none when it holds too little.
    static std::optional<Json> patternOfRun(const Json& run, const QString& id, const QString& now);
    static std::optional<Json> patternOfTicket(const Json& ticket, const QString& id, const QString& now);
    static QString sourceKey(const QString& source, const QString& ref);
    static Json newPattern(const QString& name, const QString& task, const QString& approach,
                           const QStringList& steps, const QStringList& tags, const QString& source,
                           const QString& sourceRef, const QString& now);
    static Json copyPattern(const Json& pattern);

    HarnessStore& _store;
    std::optional<Json> _document;
    // The file the document was read from or last written to.
    FileIdentity _identity;
    // The bytes of a file that held no JSON object, set aside at the next save instead of lost.
    std::optional<QByteArray> _unreadable;
    // "source\nref" of every imported pattern, so an import is not made twice.
    QSet<QString> _sources;
    // Built at the first search after a read, then kept up to date.
    std::optional<ExperienceIndex> _index;
};

}  // namespace pavlune
