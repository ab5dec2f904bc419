/*
 * Answers the app market actions through a table of handlers and keeps the installs in the
 * "app_packages" collection. An install checks the package and its name, marks the name as busy,
 * creates the workflows and then the knowledge libraries, and last stores one record with the
 * created ids and the collected errors. A part whose reply reports failure adds an error text; it
 * neither stops the install nor undoes what was created before. The service may be destroyed while
 * an install waits, so the coroutines check a lifeline watch after each await, before they go on.
 */
#include "harness/workflow/app_package_service.h"

#include "harness/core/backend_core.h"
#include "harness/core/owner_gone.h"
#include "harness/core/time_util.h"
#include "harness/store/harness_store.h"
#include "harness/workflow/app_package.h"
#include "harness/workflow/workflow_definition.h"
#include "harness/workflow/workflow_engine.h"

namespace pavlune {

namespace {

const QString kRecords = QStringLiteral("app_packages");
// Named here: g++ 12 cannot build a literal's array inside a co_await expression.
const QString kSave = QStringLiteral("save");
const QString kCreate = QStringLiteral("create");
const QString kIngest = QStringLiteral("ingest_text");

// Prefers the error text of the reply; `fallback` is UTF-8 and serves when that text is empty.
QString failureText(const Json& reply, const char* fallback) {
    const QString error = textAt(reply, "error");
    return error.isEmpty() ? QString::fromUtf8(fallback) : error;
}

// Gives entries such as 工作流「日报」：创建失败, which _install both records and returns.
void addError(Json* errors, const QString& what, const QString& name, const QString& why) {
    errors->push_back(u8(what + QStringLiteral("「") + name + QStringLiteral("」：") + why));
}

Json notFound() {
    return BackendCore::_err(QStringLiteral("应用不存在"));
}

}  // namespace

const QString AppPackageService::kPermissionsNote =
    QStringLiteral("权限建议仅记录，未自动放宽任何工具/文件权限；请在插件内核或沙箱策略中逐项确认。");
const QString AppPackageService::kPaymentNote = QStringLiteral("本版本未接入支付；付费标记仅展示，不产生扣款。");
const QString AppPackageService::kDeleteNote =
    QStringLiteral("仅移除安装记录；已创建的工作流与知识库保留，可手动删除。");

// Holds a package's name among those being installed for as long as its install lasts.
class AppPackageService::InstallMark {
public:
    InstallMark(AppPackageService* service, QString name)
        : _service(service), _watch(service->_lifeline.watch()), _name(std::move(name)) {
        // Uses the member, since the parameter `name` was moved from in the initializer list.
        _service->_installing.insert(_name);
    }
    ~InstallMark() {
        // The mark lives in a coroutine frame that may be destroyed after the service; the set is
        // then gone and must not be touched.
        if (_watch.alive())
            _service->_installing.remove(_name);
    }
    // A copy would release the name as soon as the first of the two marks is destroyed, while the
    // install still runs.
    InstallMark(const InstallMark&) = delete;
    InstallMark& operator=(const InstallMark&) = delete;

private:
    AppPackageService* _service;
    Lifeline::Watch _watch;
    QString _name;
};

AppPackageService::AppPackageService(HarnessStore& store, WorkflowEngine& workflows, Knowledge knowledge)
    : _store(store),
      _workflows(workflows),
      _knowledge(std::move(knowledge)),
      _actions(QStringLiteral("未知应用市场动作："), QStringLiteral("list")) {
    _fillActions();
}

AppPackageService::~AppPackageService() = default;

void AppPackageService::_fillActions() {
    // The handlers keep `this`, which stays valid because the table is a member and the service
    // cannot be copied. "install" and "import" differ only in the payload key they read;
    // readPackage takes text or an object from either.
    _actions.on("list", [this](const Json&) { return replyNow(_list()); })
        .on("templates",
            [](const Json&) { return replyNow(BackendCore::_ok({{"templates", app_package::templates()}})); })
        .on("install", [this](const Json& payload) { return _install(valueAt(payload, "package")); })
        .on("import", [this](const Json& payload) { return _install(valueAt(payload, "json")); })
        .on("export", [this](const Json& payload) { return replyNow(_export(payload)); })
        .on("delete", [this](const Json& payload) { return replyNow(_delete(payload)); });
}

QCoro::Task<Json> AppPackageService::dispatch(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

Json AppPackageService::_list() const {
    return BackendCore::_ok({{"installed", _store.view(kRecords).copy()},
                             {"templates", app_package::templates()},
                             {"payment_enabled", false}});
}

QCoro::Task<Json> AppPackageService::_install(Json value) {
    auto read = app_package::readPackage(value);
    if (const auto* refusal = std::get_if<QString>(&read))
        co_return BackendCore::_err(*refusal);
    const Json package = std::move(std::get<Json>(read));
    const QString name = app_package::nameOf(package);
    const RecordsView installed = _store.view(kRecords);
    // The set covers installs still waiting at an await, the records cover finished ones. No await
    // stands between this check and the mark below, so two installs of one name cannot both pass.
    bool taken = _installing.contains(name);
    for (qsizetype at = 0; at < installed.size() && !taken; ++at)
        taken = textAt(installed.at(at), "name") == name;
    if (taken)
        co_return BackendCore::_err(QStringLiteral("已安装同名应用：") + name);
    const Lifeline::Watch watch = _lifeline.watch();
    // Held until the coroutine returns, which is after the record is stored, so the name is never
    // free in between.
    const InstallMark mark(this, name);

    // The helpers get a pointer to this list; it stays valid because this frame awaits each of
    // them.
    Json errors = Json::array();
    Json workflowIds = co_await _createWorkflows(package, &errors);
    ensureAlive(watch);
    Json knowledgeIds = co_await _createLibraries(package, &errors);
    ensureAlive(watch);

    Json record = {{"name", u8(name)}};
    record.update(app_package::packageFields(package));
    record["workflow_ids"] = workflowIds;
    record["knowledge_ids"] = knowledgeIds;
    // Keeps the document as it was read, including schedules and workflows that were left out,
    // because _export hands this copy back.
    record["package"] = package;
    record["installed_at"] = u8(localIsoNow());
    record["errors"] = errors;
    // Stored even when there are errors. The reply then says ok: false although the install
    // exists, and a second try is refused by name until this record is deleted.
    co_await _store.insert(kRecords, record);
    ensureAlive(watch);

    Json reply = {{"ok", errors.empty()},
                  {"installed", record},
                  {"workflow_ids", std::move(workflowIds)},
                  {"knowledge_ids", std::move(knowledgeIds)},
                  {"persona", record["persona"]},
                  {"permissions_note", u8(kPermissionsNote)},
                  {"payment_note", u8(kPaymentNote)}};
    if (!errors.empty())
        reply["errors"] = std::move(errors);
    co_return reply;
}

QCoro::Task<Json> AppPackageService::_createWorkflows(Json package, Json* errors) {
    const Lifeline::Watch watch = _lifeline.watch();
    const bool shellAllowed = app_package::allowsShell(package);
    Json ids = Json::array();
    const Json workflows = valueAt(package, "workflows");
    if (!workflows.is_array())
        co_return ids;
    for (const Json& element : workflows) {
        if (!element.is_object())
            continue;
        const QString name = textOf(valueAt(element, "name"));
        // Decided for each workflow: without the shell permission only those with shell steps are
        // left out, and the others are still created.
        if (!shellAllowed && app_package::hasShellSteps(element)) {
            addError(errors, QStringLiteral("工作流"), name,
                     QStringLiteral("含 shell 步骤，但应用包权限未列出 shell，未创建"));
            continue;
        }
        // The changes below go to a copy, so the element itself keeps its id and schedule. With
        // the id emptied, the package's own id does not reach the engine and cannot name a
        // workflow the user already has; the id that counts is the one in the reply.
        Json copy = element;
        copy["id"] = "";
        workflow::dropSchedule(copy);
        Json save = Json::object();
        save["workflow"] = std::move(copy);
        const Json reply = co_await _workflows.handle(kSave, std::move(save));
        ensureAlive(watch);
        const Json created = valueAt(reply, "workflow");
        if (isTrueAt(reply, "ok") && created.is_object())
            ids.push_back(u8(textAt(created, "id")));
        else
            addError(errors, QStringLiteral("工作流"), name, failureText(reply, "创建失败"));
    }
    co_return ids;
}

// A library that cannot be created is skipped with its documents. A document that fails adds an
// error, but its library and the remaining documents go on.
QCoro::Task<Json> AppPackageService::_createLibraries(Json package, Json* errors) {
    const Lifeline::Watch watch = _lifeline.watch();
    const QString packageName = app_package::nameOf(package);
    Json ids = Json::array();
    const Json libraries = valueAt(package, "knowledge");
    if (!libraries.is_array())
        co_return ids;
    for (const Json& element : libraries) {
        if (!element.is_object())
            continue;
        const QString name = textAt(element, "name", QStringLiteral("知识库模板"));
        // Tested inside the loop so that each library gets its own error entry; calling an empty
        // std::function would throw std::bad_function_call.
        if (!_knowledge) {
            addError(errors, QStringLiteral("知识库"), name, QStringLiteral("知识库未接入"));
            continue;
        }
        // The package name goes in front to tell equal library names apart: 量化 and 规范 give "量化 ·
        // 规范".
        const Json create = {{"name", u8(packageName + QStringLiteral(" · ") + name)},
                             {"description", u8(textAt(element, "description"))}};
        const Json created = co_await _knowledge(kCreate, create);
        ensureAlive(watch);
        if (!isTrueAt(created, "ok")) {
            addError(errors, QStringLiteral("知识库"), name, failureText(created, "创建失败"));
            continue;
        }
        const QString libraryId = textAt(valueAt(created, "library"), "id");
        // Noted before the documents are sent, so a library whose documents fail is still listed
        // in the record.
        ids.push_back(u8(libraryId));
        const Json documents = valueAt(element, "documents");
        if (!documents.is_array())
            continue;
        for (const Json& document : documents) {
            if (!document.is_object())
                continue;
            const Json ingest = {{"library_id", u8(libraryId)},
                                 {"name", u8(textAt(document, "name", QStringLiteral("文档")))},
                                 {"text", u8(textAt(document, "text"))}};
            const Json ingested = co_await _knowledge(kIngest, ingest);
            ensureAlive(watch);
            if (!isTrueAt(ingested, "ok"))
                addError(errors, QStringLiteral("文档"), textOf(valueAt(document, "name")),
                         failureText(ingested, "入库失败"));
        }
    }
    co_return ids;
}

// Answers the package as text and as an object. The text can be given back to "import", but not
// while this record still holds the name.
Json AppPackageService::_export(const Json& payload) const {
    const QString id = textAt(payload, "id");
    const RecordsView installed = _store.view(kRecords);
    for (qsizetype at = 0; at < installed.size(); ++at) {
        const Json& record = installed.at(at);
        if (textAt(record, "id") == id) {
            const Json package = valueAt(record, "package");
            return BackendCore::_ok({{"json", dumpLenient(package)}, {"package", package}});
        }
    }
    return notFound();
}

// Filters the record out and rewrites the collection; an unknown id writes nothing. Deleting frees
// the name for a new install, which then creates its workflows and libraries anew beside the old
// ones.
Json AppPackageService::_delete(const Json& payload) const {
    const QString id = textAt(payload, "id");
    Json kept = Json::array();
    bool removed = false;
    const RecordsView installed = _store.view(kRecords);
    for (qsizetype at = 0; at < installed.size(); ++at) {
        const Json& record = installed.at(at);
        if (textAt(record, "id") == id)
            removed = true;
        else
            kept.push_back(record);
    }
    if (!removed)
        return notFound();
    // Records are read by collection name but written as a file, hence the added ".json". The
    // whole list is replaced.
    _store.writeJsonNow(kRecords + QStringLiteral(".json"), kept);
    return BackendCore::_ok({{"deleted", u8(id)}, {"note", u8(kDeleteNote)}});
}

}  // namespace pavlune
