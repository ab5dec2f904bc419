/*
 * Serves a table of named actions around the user's own models: it reports what the store holds,
 * records work traces, builds a knowledge pack from stored dialogue turns, starts catalogue
 * downloads, and deletes or renames model files. The handlers keep no results in the object; they
 * read the store or the models folder afresh on each call, so a pack written by one action is
 * found on disk by the next. Replies that get past the input checks name their action and put the
 * details under "data".
 */
#include "harness/models/distillation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "harness/core/backend_core.h"
#include "harness/core/time_util.h"
#include "harness/core/version.h"
#include "harness/models/knowledge_pack.h"
#include "harness/models/model_catalog.h"
#include "harness/models/own_models.h"
#include "harness/net/download_manager.h"
#include "harness/store/harness_store.h"
#include "harness/tools/tool_registry.h"

namespace pavlune {

namespace {

const char* kEquation = "agent = model + harness";

Json done(const QString& action, const Json& data) {
    return {{"ok", true}, {"action", u8(action)}, {"data", data}};
}

// For refusals that still carry figures, such as how many pairs were found and how many are
// required, so the caller can show them without parsing the error text.
Json failed(const QString& action, const QString& error, const Json& data) {
    return {{"ok", false}, {"action", u8(action)}, {"error", u8(error)}, {"data", data}};
}

// A name that stays a plain file name inside "models".
bool isPlainName(const QString& name) {
    // Both "a/b" and "a..b" are refused. A lone "." passes here, but the callers stop it later,
    // since it names a folder and not a file.
    return !name.isEmpty() && !name.contains('/') && !name.contains(QLatin1String(".."));
}

}  // namespace

Distillation::Distillation(BackendContext context, DownloadManager& downloads, const ModelHubAddress& hub)
    : _context(std::move(context)),
      _downloads(downloads),
      _hub(hub),
      _clock(&QDateTime::currentDateTime),
      _actions(QStringLiteral("未知 distill 动作："), QStringLiteral("describe")) {
    _fillActions();
}

// The handlers capture this object's address, so it must stay in place for as long as the table
// can call them.
void Distillation::_fillActions() {
    _actions
        .on("version",
            [](Json) -> QCoro::Task<Json> {
                co_return done("version", {{"version", kVersion}, {"equation", kEquation}});
            })
        .on("describe", [this](Json) { return _describe(); })
        .on({"catalog", "models"},
            [this](Json payload) -> QCoro::Task<Json> {
                // Two names share this handler, so the action in the reply comes from the payload
                // instead of a fixed word.
                co_return done(BackendCore::_action(payload),
                               {{"base_models", baseModelCatalog(_hub)},
                                {"own_models", OwnModels::list(_context.store)}});
            })
        .on("traces",
            [this](Json) -> QCoro::Task<Json> {
                const Json traces = co_await _context.store.readRecords(QStringLiteral("work_traces"));
                co_return done("traces", traces);
            })
        .on("work", [this](Json payload) { return _work(std::move(payload)); })
        .on("run", [this](Json) { return _distillRun(); })
        .on("distill", [this](Json) { return _refusedDistill(); })
        .on("download", [this](Json payload) { return _download(std::move(payload)); })
        .on("delete_model",
            [this](Json payload) -> QCoro::Task<Json> { co_return _deleteModel(textAt(payload, "name")); })
        .on("rename_model", [this](Json payload) -> QCoro::Task<Json> {
            co_return _renameModel(textAt(payload, "name"), textAt(payload, "new_name"));
        });
}

// Counts pairs with the same function that "run" uses, so comparing "distill_pairs" with
// "distill_min_pairs" tells whether a run would have enough. The two reads are separate
// suspensions, so the counts need not belong to one moment.
QCoro::Task<Json> Distillation::_describe() const {
    const Json traces = co_await _context.store.readRecords(QStringLiteral("work_traces"));
    const Json turns = co_await _context.store.readRecords(QStringLiteral("turns"));
    const Json harness = {{"work_traces", traces.size()},
                          {"dialog_turns", turns.size()},
                          {"distill_pairs", KnowledgePack::pairsFrom(turns).size()},
                          {"distill_min_pairs", KnowledgePack::kMinPairs},
                          {"tools", toJsonArray(_context.tools.names())},
                          {"backend", "pavlune in-process C++ backend (Qt event loop)"}};
    co_return done("describe", {{"equation", kEquation}, {"version", kVersion}, {"harness", harness}});
}

QCoro::Task<Json> Distillation::_work(Json payload) const {
    // "task" wins and "text" is the fallback when it is absent; text made of white space alone
    // trims to nothing and is refused before the store is touched.
    const QString text = textAt(payload, "task", textAt(payload, "text")).trimmed();
    if (text.isEmpty())
        co_return BackendCore::_err(QStringLiteral("工作轨迹内容为空"));
    const Json record = {{"kind", "work"},
                         {"task", u8(text)},
                         {"ts", nowTs()},
                         {"source", u8(textAt(payload, "source", "manual"))}};
    const qint64 id = co_await _context.store.insert(QStringLiteral("work_traces"), record);
    // Read after the insert, so the reported count includes the new record.
    const Json traces = co_await _context.store.readRecords(QStringLiteral("work_traces"));
    co_return done("work", {{"completion", u8(text)}, {"traces", traces.size()}, {"id", id}});
}

// Builds a pack from the question-and-answer pairs in the stored turns and writes it as JSON into
// the models folder. With too few pairs it returns before anything is written.
QCoro::Task<Json> Distillation::_distillRun() const {
    const Json turns = co_await _context.store.readRecords(QStringLiteral("turns"));
    std::vector<QaPair> pairs = KnowledgePack::pairsFrom(turns);
    // Taken before the pairs are moved into the build below, which leaves the vector without a
    // dependable size.
    const qint64 count = qint64(pairs.size());
    if (count < KnowledgePack::kMinPairs) {
        co_return failed("run",
                         QStringLiteral("可蒸馏问答对不足（当前 %1 对，至少需 %2 对一问一答）")
                             .arg(count)
                             .arg(KnowledgePack::kMinPairs),
                         {{"pairs", count}, {"required", KnowledgePack::kMinPairs}});
    }
    // The clock is read once, so the pack and both candidate file names rest on the same time even
    // if a second passes in between.
    const QDateTime now = _clock();
    const Json pack = KnowledgePack::build(std::move(pairs), qint64(turns.size()), now);
    const QString folder = _context.store.sub(OwnModels::kFolder);
    // The plain name for this time is tried first; if a file already has it, the flag asks for the
    // other form of the name, so the earlier pack is not overwritten.
    const bool taken = QFileInfo::exists(folder + "/" + KnowledgePack::fileName(now, false));
    const QString name = KnowledgePack::fileName(now, taken);
    // The existence check and the reply use OwnModels::kFolder, so the literal prefix here has to
    // name that same folder.
    co_await _context.store.writeJson(QStringLiteral("models/") + name, pack);
    co_return done("run", {{"file", u8(folder + "/" + name)},
                           {"name", u8(name)},
                           {"pairs", pack["qa_pairs"].size()},
                           {"topics", pack["topics"].size()},
                           {"corpus_turns", pack["corpus_stats"]["paired_turns"]}});
}

// Answers with a failure whatever the store holds; the traces are read only to give their number,
// and no model file is produced.
QCoro::Task<Json> Distillation::_refusedDistill() const {
    const Json traces = co_await _context.store.readRecords(QStringLiteral("work_traces"));
    const QString count = QString::number(traces.size());
    co_return failed("distill",
                     QStringLiteral("蒸馏需要真实基底模型权重与教师输出。当前已采集 ") + count +
                         QStringLiteral(" 条真实工作轨迹，但未加载权重；请先下载 GGUF 基底模型或配置 API "
                                        "教师凭据，不会伪造模型产物。"),
                     {{"traces", traces.size()}});
}

QCoro::Task<Json> Distillation::_download(Json payload) const {
    const QString id = textAt(payload, "model_id", textAt(payload, "id"));
    // The URL comes from the catalogue entry and not from the payload, so an id that the catalogue
    // lacks ends here with an error.
    const Json entry = catalogEntry(_hub, id);
    if (entry.is_null())
        co_return BackendCore::_err(QStringLiteral("内置目录里没有模型 ") + id);
    // The file name is the id plus the suffix, so "abc" is requested as "abc.gguf". The job is
    // read straight after the await, with no further suspension before its fields are copied into
    // the reply.
    const DownloadJob* job = co_await _downloads.start(textAt(entry, "url"), id + QStringLiteral(".gguf"));
    co_return done("download", {{"job_id", u8(job->jobId)}, {"target", u8(job->target)}});
}

Json Distillation::_deleteModel(const QString& name) const {
    if (!isPlainName(name))
        return BackendCore::_err(QStringLiteral("非法模型名称"));
    // The path is joined only after the name check, which keeps separators and ".." out of it.
    const QString path = _context.store.sub(OwnModels::kFolder) + "/" + name;
    // A folder of that name counts as missing too, so only files are removed.
    if (!QFileInfo(path).isFile())
        return BackendCore::_err(QStringLiteral("模型文件不存在：") + name);
    if (!QFile::remove(path))
        return BackendCore::_err(QStringLiteral("删除模型失败：") + name);
    return done("delete_model", {{"name", u8(name)}});
}

// Both names are checked before any path is built, then the source must be a file and the target
// must be free.
Json Distillation::_renameModel(const QString& name, const QString& newName) const {
    if (!isPlainName(name) || !isPlainName(newName))
        return BackendCore::_err(QStringLiteral("非法模型名称"));
    const QString folder = _context.store.sub(OwnModels::kFolder);
    if (!QFileInfo(folder + "/" + name).isFile())
        return BackendCore::_err(QStringLiteral("模型文件不存在：") + name);
    // Anything at the target blocks the rename, a folder included, and so does giving a model its
    // present name.
    if (QFileInfo::exists(folder + "/" + newName))
        return BackendCore::_err(QStringLiteral("目标名称已存在：") + newName);
    if (!QFile::rename(folder + "/" + name, folder + "/" + newName))
        return BackendCore::_err(QStringLiteral("重命名模型失败：") + name);
    return done("rename_model", {{"name", u8(newName)}});
}

}  // namespace pavlune
