/*
 * Keeps experience patterns in one JSON document in memory and holds it in step with its file. The
 * public operations go through load(), which reads the file again when its identity has changed;
 * those that change the document call settleWrites() before that, then append or edit, then save
 * at once or, for an import, through saveOnPool(). The index, the source keys and the file
 * identity describe the current document and are renewed with it. Imports turn finished records
 * into patterns, searches rank them, and adapt() plans from a copy with a chat model or a
 * heuristic.
 */
#include "harness/experience/experience_library.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <stdexcept>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/json_room.h"
#include "harness/core/text_cut.h"
#include "harness/core/time_util.h"
#include "harness/experience/experience_adaptation.h"
#include "harness/store/harness_store.h"
#include "harness/store/record_collection.h"
#include "harness/store/store_error.h"

namespace pavlune {

namespace {

// Only the list of outcomes is capped. "uses" and "successes" are counted on their own, so the
// success rate still covers outcomes that were dropped.
constexpr int kKeptOutcomes = 50;
constexpr qsizetype kHits = 8;

// Trimmed texts without the empty ones.
QStringList trimmedTexts(const QStringList& texts) {
    QStringList kept;
    for (const QString& text : texts) {
        if (!text.trimmed().isEmpty())
            kept << text.trimmed();
    }
    return kept;
}

// A stored count: 0 when absent; a value that is not a number is a broken record, refused before
// anything is changed.
qint64 countAt(const Json& pattern, const char* key) {
    const auto it = pattern.find(key);
    if (it == pattern.end() || it->is_null())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    // A fraction is cut toward zero: a stored 3.7 counts as 3.
    if (it->is_number())
        return qint64(std::trunc(it->get<double>()));
    throw std::runtime_error(std::string("经验记录的 ") + key + " 不是数字");
}

// Gives an array of strings whatever the file holds: a value that is not an array becomes an empty
// one, and each element goes through textOf().
Json textList(const Json& value) {
    Json texts = Json::array();
    if (value.is_array()) {
        for (const Json& element : value)
            texts.push_back(u8(textOf(element)));
    }
    return texts;
}

// The tally of one import. `skipped` counts every record that gave no pattern, whether it was
// unfinished, had no id, was imported before or held too little.
struct Imported {
    int imported = 0;
    int skipped = 0;
    Json ids = Json::array();

    Json reply() const { return {{"ok", true}, {"imported", imported}, {"skipped", skipped}, {"ids", ids}}; }
};

}  // namespace

// The fence's callback uses `_writing`, `_identity` and `_document`. They are declared before
// `_fence`, so they are destroyed after it; keep that order.
ExperienceLibrary::ExperienceLibrary(HarnessStore& store)
    : _store(store), _fence(store, kFileName, [this] { settleWrite(); }) {}

ExperienceLibrary::~ExperienceLibrary() {
    // No write of ours may land after the next library over this store has changed the file.
    settleWrite();
}

// Needs no settleWrites(): while a write runs, load() keeps the document in memory, which already
// holds the imported patterns.
Json ExperienceLibrary::list() {
    load();
    Json copies = Json::array();
    for (const Json& pattern : patterns())
        copies.push_back(copyPattern(pattern));
    return copies;
}

Json ExperienceLibrary::addManual(const QString& name, const QString& task, const QString& approach,
                                  const QStringList& steps, const QStringList& tags) {
    // Settling comes before load() because its outcome decides what load() does: a landed write
    // sets the identity that lets the document be kept, a failed one drops the document so that it
    // is read again. It also ends the pool's reading of the document that is changed below.
    settleWrites();
    load();
    const QStringList keptSteps = trimmedTexts(steps);
    if (name.trimmed().isEmpty())
        return BackendCore::_err("经验名称不能为空");
    if (task.trimmed().isEmpty())
        return BackendCore::_err("原场景/问题不能为空");
    // Blank steps were dropped above, so a list of blanks with no approach is refused too.
    if (approach.trimmed().isEmpty() && keptSteps.isEmpty())
        return BackendCore::_err("至少填写方案说明或一个可复用步骤");
    // The refusals above come before this, so a refused entry leaves the document as it was. The
    // source reference is empty, which keeps manual patterns out of `_sources`: the same text can
    // be entered twice.
    append(newPattern(name.trimmed(), task.trimmed(), approach.trimmed(), keptSteps, trimmedTexts(tags),
                      "manual", "", localIsoNow()));
    save();
    return {{"ok", true}, {"pattern", copyPattern(patterns().back())}};
}

// Changes none of the fields that experiencePatternText() reads, so the text a pattern is searched
// by stays the same and the index is left alone.
Json ExperienceLibrary::recordOutcome(const QString& id, bool success, const QString& notes) {
    settleWrites();
    load();
    Json* pattern = find(id);
    if (pattern == nullptr)
        return BackendCore::_err("经验不存在");
    // Everything that can throw on a malformed count is worked out before the first assignment to
    // the pattern. Example: 2 uses with 1 success, then another success, give 3 uses, 2 successes
    // and a rate of 0.6667.
    const qint64 uses = countAt(*pattern, "uses") + 1;
    const qint64 successes = countAt(*pattern, "successes") + (success ? 1 : 0);
    const double rate = roundTo4(double(successes) / double(uses));
    Json outcomes = valueAt(*pattern, "outcomes");
    if (!outcomes.is_array())
        outcomes = Json::array();
    const QString now = localIsoNow();
    outcomes.push_back({{"ts", u8(now)}, {"success", success}, {"notes", u8(notes.trimmed())}});
    // Drops from the front, where the oldest are. With 50 stored, the push makes 51 and one goes;
    // a file that held 60 is brought down from 61 to 50 in one step.
    if (outcomes.size() > kKeptOutcomes)
        outcomes.erase(outcomes.begin(), outcomes.end() - kKeptOutcomes);
    (*pattern)["uses"] = uses;
    (*pattern)["successes"] = successes;
    (*pattern)["success_rate"] = rate;
    (*pattern)["updated_at"] = u8(now);
    (*pattern)["outcomes"] = std::move(outcomes);
    // `pattern` points into the document, so the reply's copy is taken before save(), which may
    // drop the document when it fails.
    const Json copy = copyPattern(*pattern);
    save();
    return {{"ok", true}, {"pattern", copy}, {"uses", uses}, {"successes", successes}, {"success_rate", rate}};
}

// Hands on the task of importDone() and is no coroutine itself. The arguments are string literals
// and a pointer to a static function, so they stay valid while that task is suspended.
QCoro::Task<Json> ExperienceLibrary::importFromRuns() {
    return importDone("workflow_runs", "workflow", &ExperienceLibrary::patternOfRun);
}

QCoro::Task<Json> ExperienceLibrary::importFromTickets() {
    return importDone("super_tickets", "ticket", &ExperienceLibrary::patternOfTicket);
}

// Nothing is awaited between load() and the last append(), so no other operation on the event loop
// can come between the check of `_sources` and the additions. After the await only the local
// `result` is used, which lets the library go away meanwhile.
QCoro::Task<Json> ExperienceLibrary::importDone(const char* collection, const char* source, PatternOf patternOf) {
    settleWrites();
    load();
    Imported result;
    const RecordsView records = _store.view(collection);
    // One time for the whole import: its patterns share the same "created_at" and "updated_at".
    const QString now = localIsoNow();
    for (qsizetype i = 0; i < records.size(); ++i) {
        const Json& record = records.at(i);
        const QString id = textAt(record, "id");
        std::optional<Json> pattern;
        // The key joins source and id, so a run and a ticket with the same id do not hide each
        // other.
        if (textAt(record, "status") == "done" && !id.isEmpty() && !_sources.contains(sourceKey(source, id)))
            pattern = patternOf(record, id, now);
        if (!pattern) {
            ++result.skipped;
            continue;
        }
        // The id is read before the pattern is moved away below.
        result.ids.push_back((*pattern)["id"]);
        ++result.imported;
        // Also enters the source key, so a second record with the same id in this collection is
        // skipped.
        append(std::move(*pattern));
    }
    // An import that found nothing leaves the file untouched. Otherwise the reply waits for the
    // write, and a failed write reaches the caller as an exception instead of a reply.
    if (result.imported > 0)
        co_await saveOnPool();
    co_return result.reply();
}

// Builds the approach from one line for each output of the run, or from the run's error when no
// output gave a line. A run that yields no approach gives no pattern.
std::optional<Json> ExperienceLibrary::patternOfRun(const Json& run, const QString& id, const QString& now) {
    const QString workflow = textAt(run, "workflow_name").trimmed();
    const auto outputs = run.find("outputs");
    QStringList stepNames;
    QStringList lines;
    bool anyOutput = false;
    if (outputs != run.end() && outputs->is_array()) {
        for (const Json& output : *outputs) {
            if (!output.is_object())
                continue;
            // Set for any output that is an object, even one without texts. Such a run passes the
            // first check below without a workflow name, but still needs an error text to get an
            // approach.
            anyOutput = true;
            const QString step = textAt(output, "step").trimmed();
            const QString text = textAt(output, "output").trimmed();
            if (!step.isEmpty())
                stepNames << step;
            // An output with only a step name keeps its line, such as "draft：", and one with only
            // text gets the general label in place of the name.
            if (!step.isEmpty() || !text.isEmpty())
                lines << (step.isEmpty() ? QStringLiteral("步骤") : step) + "：" + cutText(text, 240);
        }
    }
    if (workflow.isEmpty() && !anyOutput)
        return std::nullopt;
    // Two limits apply: 240 for the text of each output and 1600 for the joined lines, so a single
    // long output cannot crowd out the others.
    const QString approach = cutText(lines.isEmpty() ? textAt(run, "error") : lines.join('\n'), 1600);
    if (approach.isEmpty())
        return std::nullopt;
    const QString input = textAt(run, "input").trimmed();
    const QString task = input.isEmpty() ? workflow : workflow + "：" + input;
    // The name is a short form for display; the task above keeps the whole input, which is what
    // adapt() compares with a new task.
    const QString name = cutText(input.isEmpty() ? workflow : workflow + " · " + input, 60);
    QStringList tags = {"workflow"};
    if (!workflow.isEmpty())
        tags << workflow;
    // The record's id becomes "source_ref", from which load() rebuilds the key that prevents a
    // second import.
    return newPattern(name, task, approach, stepNames.mid(0, 20), tags, "workflow", id, now);
}

// The goal serves as both name and task. The approach is the ticket's result or, without one, the
// last history entry that is not blank; a ticket with neither gives no pattern.
std::optional<Json> ExperienceLibrary::patternOfTicket(const Json& ticket, const QString& id, const QString& now) {
    const QString goal = textAt(ticket, "goal").trimmed();
    if (goal.isEmpty())
        return std::nullopt;
    QStringList history;
    const Json entries = valueAt(ticket, "history");
    if (entries.is_array()) {
        for (const Json& entry : entries)
            history << textOf(entry);
    }
    // Trimmed and filtered first, so that last() below cannot be a blank entry. Example: history
    // "a", " ", "b" without a result gives the approach "b" and the steps "a" and "b".
    history = trimmedTexts(history);
    QString result = textAt(ticket, "result").trimmed();
    if (result.isEmpty() && !history.isEmpty())
        result = history.last();
    if (result.isEmpty())
        return std::nullopt;
    QStringList steps;
    // Only the first 12 entries become steps, while the approach may come from a later one.
    for (const QString& entry : history.mid(0, 12))
        steps << cutText(entry, 200);
    QStringList tags = {"ticket"};
    for (const char* key : {"source", "engine"}) {
        const QString text = textAt(ticket, key);
        if (!text.isEmpty())
            tags << text;
    }
    return newPattern(cutText(goal, 60), goal, cutText(result, 1600), steps, tags, "ticket", id, now);
}

Json ExperienceLibrary::search(const QString& query) {
    load();
    const TermMap terms = experienceTerms(query.trimmed());
    // A query that is not blank can still have no terms: a single Latin letter is too short to be
    // one.
    if (query.trimmed().isEmpty() || terms.isEmpty() || patterns().empty())
        return Json::array();
    // Hits are positions in patterns(), so an index is valid only for the document it was built
    // from. load() drops it with that document, and append() extends it.
    if (!_index) {
        _index.emplace();
        _index->rebuild(patterns());
    }
    Json hits = Json::array();
    for (const ExperienceIndex::Hit& hit : _index->rank(terms, kHits)) {
        const Json& pattern = patterns()[size_t(hit.position)];
        Json entry = Json::object();
        // A fixed choice of fields: the outcomes and the two time stamps stay out of a hit.
        for (const char* key : {"id", "name", "task", "approach", "tags", "steps", "source", "source_ref", "uses",
                                "successes", "success_rate"})
            entry[key] = valueAt(pattern, key);
        entry["score"] = hit.score;
        // Cut from the same joined text that holds name, task, approach, tags and steps, so a
        // snippet can show a tag or a step.
        entry["snippet"] = u8(experienceSnippet(experiencePatternText(pattern), terms.order));
        hits.push_back(std::move(entry));
    }
    return hits;
}

// The id, the task and the chat function are taken by value, because the coroutine still needs
// them after it has been suspended and the caller's own may be gone.
QCoro::Task<Json> ExperienceLibrary::adapt(QString id, QString newTask, Chat chat) {
    load();
    const Json* found = find(id);
    if (found == nullptr)
        co_return BackendCore::_err("经验不存在");
    const QString task = newTask.trimmed();
    if (task.isEmpty())
        co_return BackendCore::_err("新任务内容不能为空");
    // A copy: the library may change, or go, while the model answers.
    const Json pattern = *found;
    // Similarity and checklist are computed before the model is asked, so both kinds of plan carry
    // the same values.
    const double similarity = experienceSimilarity(textAt(pattern, "task"), task);
    Json reply = {{"ok", true},
                  {"pattern_id", u8(id)},
                  {"pattern_name", valueAt(pattern, "name")},
                  {"new_task", u8(task)}};
    const Json checklist = toJsonArray(ExperienceAdaptation::checklist(pattern, task, similarity));
    // Stays unset when no chat function is given: the heuristic plan then comes without a note,
    // which is added only after a model was asked and gave no usable plan.
    std::optional<QString> note;
    if (chat) {
        Json answer;
        // A chat that throws does not end adapt(): the error becomes an answer and is judged by
        // isModelPlan() like any other.
        try {
            const Json payload = {{"text", u8(ExperienceAdaptation::prompt(pattern, task))},
                                  {"session_id", u8("exp-adapt-" + id)}};
            // From here on only locals and static functions are used, no member, since the library
            // may be gone when the answer arrives.
            answer = co_await chat(payload);
        } catch (const std::exception&) {
            answer = BackendCore::_err(currentErrorText());
        }
        if (ExperienceAdaptation::isModelPlan(answer)) {
            reply["engine"] = u8(textAt(answer, "engine"));
            reply["model"] = true;
            reply["plan"] = u8(textAt(answer, "reply").trimmed());
            reply["checklist"] = checklist;
            reply["similarity"] = similarity;
            co_return reply;
        }
        note = ExperienceAdaptation::fallbackNote(textAt(answer, "engine"));
    }
    reply["engine"] = "heuristic";
    reply["model"] = false;
    reply["plan"] = u8(ExperienceAdaptation::heuristicPlan(pattern, task, similarity));
    reply["checklist"] = checklist;
    reply["similarity"] = similarity;
    if (note)
        reply["note"] = u8(*note);
    co_return reply;
}

// Needs a loaded document. References into the array last only until it grows or the document is
// replaced.
Json& ExperienceLibrary::patterns() {
    Json& list = (*_document)["patterns"];
    if (!list.is_array())
        list = Json::array();
    return list;
}

void ExperienceLibrary::load() {
    // While our write runs the file is changing under it, and the document is the newer of the two.
    if (_document && _writePending)
        return;
    // The status is taken before the bytes. If the file is replaced between the two, the older
    // identity is remembered and the next load() reads again, instead of taking stale content for
    // current. A missing file has the default identity, so its absence is recognised too.
    const std::optional<struct stat> status = _store.folder().status(kFileName);
    const FileIdentity identity = status ? FileIdentity::of(*status) : FileIdentity();
    if (_document && identity == _identity)
        return;
    Json document = {{"version", 1}, {"patterns", Json::array()}};
    _unreadable.reset();
    if (status) {
        const std::optional<QByteArray> bytes = _store.readBytesNow(kFileName);
        Json value = bytes ? parseJsonOrDiscarded(*bytes) : Json(Json::value_t::discarded);
        // Bytes that are not a JSON object are set aside and the library starts empty. A file that
        // gave no bytes leaves nothing to set aside.
        if (value.is_object())
            document = std::move(value);
        else if (bytes)
            _unreadable = *bytes;
    }
    Json kept = Json::array();
    // Elements that are not objects are left out here, so the other methods can rely on objects;
    // the next save writes the list without them.
    if (document["patterns"].is_array()) {
        for (Json& pattern : document["patterns"]) {
            if (pattern.is_object())
                kept.push_back(std::move(pattern));
        }
    }
    // Every save sets "updated_at": the key is made now, while "patterns" is small, because adding a
    // key to an object copies the members already there.
    document["patterns"] = Json::array();
    if (!document.contains("updated_at"))
        document["updated_at"] = "";
    document["patterns"] = std::move(kept);
    _document = std::make_shared<Json>(std::move(document));
    _identity = identity;
    // Index and source keys belong to the document just replaced. The keys are rebuilt from the
    // stored patterns, so imports stay unrepeated across library objects.
    _index.reset();
    _sources.clear();
    for (const Json& pattern : patterns()) {
        const QString ref = textAt(pattern, "source_ref");
        if (!ref.isEmpty())
            _sources.insert(sourceKey(textAt(pattern, "source"), ref));
    }
}

// Runs before the library file is replaced. When the copy cannot be written, the exception stops
// the save and the unreadable file stays in place; the bytes are forgotten only once the copy
// exists.
void ExperienceLibrary::keepUnreadable() {
    if (!_unreadable)
        return;
    try {
        _store.writeBytesNow(QString(kFileName) + ".corrupt-" + QString::number(nowMicros()), *_unreadable);
    } catch (...) {
        // What is in memory is no longer what the file holds: the next operation reads the file.
        _document.reset();
        throw;
    }
    _unreadable.reset();
}

void ExperienceLibrary::save() {
    keepUnreadable();
    try {
        (*_document)["updated_at"] = u8(localIsoNow());
        _store.writeJsonNow(kFileName, *_document);
    } catch (...) {
        // What is in memory is no longer what the file holds: the next operation reads the file.
        _document.reset();
        throw;
    }
    // Remembers the file as this save left it, so that the next load() does not read back its own
    // write and throw away the index.
    const std::optional<struct stat> status = _store.folder().status(kFileName);
    _identity = status ? FileIdentity::of(*status) : FileIdentity();
}

QCoro::Task<> ExperienceLibrary::saveOnPool() {
    keepUnreadable();
    (*_document)["updated_at"] = u8(localIsoNow());
    // The worker shares ownership, so the document lives until the write ends even if `_document`
    // is reset.
    const std::shared_ptr<const Json> document = _document;
    const QFuture<Written> job = QtConcurrent::run(writeDocument, &_store.folder(), _store.root(), document);
    _writing = job;
    _writePending = true;
    // Numbers the writes, because `_writing` may be another one after the await. Example: this is
    // write 1, a second import settles it and starts write 2; 1 is not 2, so write 2 is not
    // settled here.
    const quint64 mine = ++_writes;
    // Taken before suspending. After the await, alive() must be asked first: the members may be
    // read only if the library still exists.
    const Lifeline::Watch watch = _lifeline.watch();
    const Written written = co_await job;
    // Taken already when something waited for it meanwhile.
    if (watch.alive() && _writePending && _writes == mine)
        settleWrite();
    // Uses the coroutine's own result, so the failure is reported even when another call has
    // already taken the outcome.
    if (!written.error.isEmpty())
        throw StoreError(written.error);
}

// Encodes and writes the document, and turns any exception into text, so that settleWrite() can
// read the outcome without a throw.
ExperienceLibrary::Written ExperienceLibrary::writeDocument(const ConfinedFolder* folder, QString root,
                                                            std::shared_ptr<const Json> document) {
    try {
        return {{}, DurableFile::replace(*folder, root, kFileName, storedText(*document))};
    } catch (...) {
        const QString error = currentErrorText();
        // An empty error means success to the readers of the result, so a failure without a text
        // gets one.
        return {error.isEmpty() ? QStringLiteral("写入失败") : error, {}};
    }
}

void ExperienceLibrary::settleWrites() {
    ReplacementFences::settle(_store, kFileName);
}

// Does nothing without a pending write, so it may be called repeatedly. Taking the new identity
// after a success keeps load() from reading the file again.
void ExperienceLibrary::settleWrite() {
    if (!_writePending)
        return;
    // The write needs nothing of the event loop: the wait is short.
    _writing.waitForFinished();
    _writePending = false;
    const Written written = _writing.result();
    if (written.error.isEmpty())
        _identity = written.identity;
    else
        _document.reset();  // What is in memory is no longer what the file holds: read it again.
}

// Takes the source key before the pattern is moved. An index that does not exist yet is not built
// here; the next search builds it over all patterns.
void ExperienceLibrary::append(Json pattern) {
    const QString ref = textAt(pattern, "source_ref");
    if (!ref.isEmpty())
        _sources.insert(sourceKey(textAt(pattern, "source"), ref));
    patterns().push_back(std::move(pattern));
    if (_index)
        _index->append(patterns().back(), patterns());
}

// Compares ids one by one and returns the first match. The pointer reaches into the document and
// must not be kept across an append(), a load() or an await.
Json* ExperienceLibrary::find(const QString& id) {
    for (Json& pattern : patterns()) {
        if (textAt(pattern, "id") == id)
            return &pattern;
    }
    return nullptr;
}

// The line feed marks where the source ends; without it, different pairs could join to the same
// key.
QString ExperienceLibrary::sourceKey(const QString& source, const QString& ref) {
    return source + '\n' + ref;
}

Json ExperienceLibrary::newPattern(const QString& name, const QString& task, const QString& approach,
                                   const QStringList& steps, const QStringList& tags, const QString& source,
                                   const QString& sourceRef, const QString& now) {
    // Fields are placed in order without a search for an existing key: an import makes thousands.
    Json pattern = objectWithRoom(14);
    // Placing fields directly skips the check for duplicates, so each key must be put just once.
    // There are 14, the room asked for above; adjust that number with the fields.
    auto& fields = pattern.get_ref<Json::object_t&>();
    const auto put = [&fields](const char* key, Json value) { fields.emplace_back(key, std::move(value)); };
    put("id", u8(prefixedId("exp")));
    put("name", u8(name));
    put("task", u8(task));
    put("approach", u8(approach));
    put("steps", toJsonArray(steps));
    put("tags", toJsonArray(tags));
    put("source", u8(source));
    put("source_ref", u8(sourceRef));
    put("uses", 0);
    put("successes", 0);
    put("success_rate", 0.0);
    put("outcomes", Json::array());
    put("created_at", u8(now));
    put("updated_at", u8(now));
    return pattern;
}

// Only the copy gets its tags and steps made into lists of strings; the stored pattern keeps what
// the file held.
Json ExperienceLibrary::copyPattern(const Json& pattern) {
    Json copy = pattern;
    copy["tags"] = textList(valueAt(pattern, "tags"));
    copy["steps"] = textList(valueAt(pattern, "steps"));
    return copy;
}

}  // namespace pavlune
