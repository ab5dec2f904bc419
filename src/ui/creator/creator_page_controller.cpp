/*
 * Drives the plug-in editing page: slots start coroutines that call the runtime, and the replies
 * become page state that QML reads through properties. Refresh, save, switching, removal and test
 * runs hand a step to _guarded(), while export and import make their runtime call outside it and
 * catch throws themselves. Coroutines that await the runtime take a Watch first and check it after
 * the wait, before touching a member. start() comes first, since the runtime calls need what
 * bootstrap() stores. A successful save, and any answered switch or removal, ends in
 * _refreshStep(), which settles catalog and selection.
 */
#include "ui/creator/creator_page_controller.h"

#include <QClipboard>
#include <QGuiApplication>

#include "harness/core/error_text.h"
#include "ui/creator/creator_rules.h"

namespace pavlune {

using namespace creatorRules;

namespace {

QString errorOf(const Json& reply) {
    return textAt(reply, "error");
}

}  // namespace

CreatorPageController::CreatorPageController(CreatorSource source, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent),
      _source(std::move(source)),
      _actions(watch(), [this] { emit changed(); }, [this](const QString& text) { _showToast(text); }) {}

void CreatorPageController::_showToast(const QString& text) {
    // A message that arrives while the page is not shown is dropped, not queued.
    if (shown())
        emit toast(text);
}

QVariantList CreatorPageController::catalog() const {
    QVariantList rows;
    for (const Json& entry : _catalog) {
        QVariantMap row = rowOf(entry);
        // The selected mark is worked out on each read, so a new selection needs only changed(),
        // not a rebuilt _catalog.
        row.insert("selected", row.value("id").toString() == _selectedId);
        rows << row;
    }
    return rows;
}

// Hands out a copy, so the result stays valid after _refreshStep() clears _catalog. With duplicate
// ids the first entry wins.
std::optional<Json> CreatorPageController::_entry(const QString& id) const {
    for (const Json& entry : _catalog)
        if (textAt(entry, "id") == id)
            return entry;
    return std::nullopt;
}

bool CreatorPageController::selectedActive() const {
    const std::optional<Json> entry = _entry(_selectedId);
    return entry && isTrueAt(*entry, "active");
}

QString CreatorPageController::hint() const {
    // Both callbacks must be present for the first text; one alone, or no runtime yet, gives the
    // second.
    if (_runtime && _runtime->hasChat() && _runtime->hasShell())
        return QStringLiteral("已注入 chat 与 shell 回调，prompt / shell 动作可真实执行。");
    return QStringLiteral(
        "未注入 chat 或 shell 回调：对应动作运行时会如实失败；HTTP 动作受 host allowlist 限制（默认拒绝）。");
}

void CreatorPageController::setEditorText(const QString& text) {
    // An equal value emits nothing, so a field bound both ways settles instead of echoing its own
    // write. The two setters below follow the same rule.
    if (text == _editorText)
        return;
    _editorText = text;
    emit editorChanged();
}

void CreatorPageController::setActionId(const QString& text) {
    if (text == _actionId)
        return;
    _actionId = text;
    emit editorChanged();
}

void CreatorPageController::setArgsText(const QString& text) {
    if (text == _argsText)
        return;
    _argsText = text;
    emit editorChanged();
}

QVariantMap CreatorPageController::validation() const {
    if (!_validation)
        return {{"shown", false}};
    // Two errors and one warning read "2 errors · 1 warnings"; the full lists go along for
    // display.
    return {{"shown", true},
            {"passed", _validation->ok()},
            {"summary", QString::number(_validation->errors.size()) + QStringLiteral(" errors · ") +
                            QString::number(_validation->warnings.size()) + QStringLiteral(" warnings")},
            {"errors", _validation->errors},
            {"warnings", _validation->warnings}};
}

QVariantMap CreatorPageController::runResult() const {
    if (!_runResult)
        return {{"shown", false}};
    // The replace handler turns invalid UTF-8 in a reply into U+FFFD, where the default one would
    // throw out of this property read.
    return {{"shown", true},
            {"ok", isTrueAt(*_runResult, "ok")},
            {"json", qs(_runResult->dump(2, ' ', false, Json::error_handler_t::replace))}};
}

void CreatorPageController::start() {
    if (_started)
        return;
    // Set before the work begins and never reset: a second call does nothing, even when the first
    // bootstrap failed.
    _started = true;
    bootstrap();
}

QCoro::Task<> CreatorPageController::bootstrap() {
    const Lifeline::Watch page = watch();
    // A local copy keeps the callable alive through the wait, even if the controller is destroyed
    // meanwhile.
    const CreatorSource source = _source;
    std::shared_ptr<CreatorRuntime> runtime;
    QString failure;
    try {
        runtime = co_await source();
    } catch (...) {
        failure = currentErrorText();
    }
    if (!page.alive())
        co_return;
    // Reached both by a throw and by a source that returned null; only the throw leaves a failure
    // text. Loading ends here because no refresh will follow to end it.
    if (!runtime) {
        _loading = false;
        _notice = QStringLiteral("初始化 Creator 运行时失败：") +
                  (failure.isEmpty() ? QStringLiteral("没有可用的运行时") : failure);
        emit changed();
        co_return;
    }
    _runtime = std::move(runtime);
    co_await refreshNow();
}

void CreatorPageController::refresh() {
    // A QCoro task starts at once and runs on after its Task object is dropped, so the slots can
    // discard it. Errors must therefore be handled inside the coroutine: no caller awaits it.
    refreshNow();
}

// Callers hand a named step: g++ 12 destroys a closure made inside a co_await expression twice.
QCoro::Task<> CreatorPageController::_guarded(QString failText, ActionGuard::Action step) {
    const Lifeline::Watch page = watch();
    // The step may outlive the page, so liveness is tested before _loading is read. While
    // anyBusy() is still true another action is running, and the loading state is left to that
    // one.
    const bool finished = co_await _actions.run(failText, std::move(step));
    // A throw before the first list leaves the page without one: the ring must not turn forever.
    if (!finished && page.alive() && _loading && !_actions.anyBusy()) {
        _loading = false;
        emit changed();
    }
}

QCoro::Task<> CreatorPageController::refreshNow(std::optional<QString> selectId) {
    if (!_runtime)
        co_return;
    // The id is captured by value and handed on by value, because a reference could dangle once
    // the coroutine suspends.
    ActionGuard::Action step = [this, selectId] { return _refreshStep(selectId); };
    co_await _guarded(QStringLiteral("刷新失败："), std::move(step));
}

QCoro::Task<> CreatorPageController::_refreshStep(std::optional<QString> selectId) {
    const Lifeline::Watch page = watch();
    // Holding a share of the runtime keeps it alive for the whole call, even if the page goes away
    // and drops its own.
    const std::shared_ptr<CreatorRuntime> runtime = _runtime;
    const Json listed = co_await runtime->list();
    if (!page.alive())
        co_return;
    // Cleared only after the reply is in, so the previous list stays visible during the wait. A
    // reply that is not an array leaves the catalog empty.
    _catalog.clear();
    if (listed.is_array())
        for (const Json& entry : listed)
            _catalog << entry;
    // The requested id wins, then the current selection, then the first entry. With a catalog of a
    // and b, a wanted c falls back to a; an empty catalog clears the selection.
    QString wanted = selectId.value_or(_selectedId);
    if (wanted.isEmpty() || !_entry(wanted))
        wanted = _catalog.isEmpty() ? QString() : textAt(_catalog.first(), "id");
    const bool changedSelection = wanted != _selectedId;
    _selectedId = wanted;
    _loading = false;
    _notice = runtime->loadWarning();
    // A refresh that keeps the selection leaves non-empty editor text alone, so typing survives
    // it. A changed selection loads the new manifest over it.
    if (!wanted.isEmpty() && (changedSelection || _editorText.isEmpty()))
        _loadIntoEditor(wanted);
    emit changed();
}

void CreatorPageController::_loadIntoEditor(const QString& id) {
    const std::optional<Json> entry = _entry(id);
    if (!entry)
        return;
    _editorText = creatorRules::editorText(*entry);
    // Both texts start equal, so a freshly loaded manifest does not count as unsaved.
    _savedText = _editorText;
    _actionId = firstActionId(*entry);
    emit editorChanged();
}

bool CreatorPageController::hasUnsavedText() const {
    // Blank text never counts as work to lose, even when the saved text was not blank.
    return !_editorText.trimmed().isEmpty() && _editorText != _savedText;
}

bool CreatorPageController::wouldDropEdits(const QString& id) const {
    // The first condition mirrors the early return in select() and must change with it. Picking b
    // while a is selected and edited gives true; picking a again gives false.
    return (id != _selectedId || _editorText.trimmed().isEmpty()) && hasUnsavedText();
}

void CreatorPageController::select(const QString& id) {
    // Picking the current plug-in again does nothing, unless the editor is blank: then its
    // manifest is loaded back. No question is asked here, so the caller consults wouldDropEdits()
    // first.
    if (id == _selectedId && !_editorText.trimmed().isEmpty())
        return;
    _selectedId = id;
    // The report and the test result belong to the previous selection.
    _validation.reset();
    _runResult.reset();
    _loadIntoEditor(id);
    emit changed();
}

void CreatorPageController::validate() {
    if (!_runtime)
        return;
    // Checks the text in the editor, not the stored manifest, and runs synchronously without the
    // busy flag.
    _validation = _runtime->validate(_editorText.toUtf8());
    emit changed();
}

void CreatorPageController::save() {
    saveNow();
}

QCoro::Task<> CreatorPageController::saveNow() {
    if (!_runtime)
        co_return;
    ActionGuard::Action step = [this] { return _saveStep(); };
    co_await _guarded(QStringLiteral("保存失败："), std::move(step));
}

QCoro::Task<> CreatorPageController::_saveStep() {
    const Lifeline::Watch page = watch();
    const std::shared_ptr<CreatorRuntime> runtime = _runtime;
    // The editor stays writable during the wait, so the text being saved is fixed here.
    const QString text = _editorText;
    const Json reply = co_await runtime->save(text);
    if (!page.alive())
        co_return;
    // Runs before the reply is judged, so a refused save also shows its errors. It checks what the
    // editor holds now, which may be newer than the saved text.
    _validation = runtime->validate(_editorText.toUtf8());
    emit changed();
    if (!isTrueAt(reply, "ok")) {
        _showToast(QStringLiteral("保存失败：") + errorOf(reply));
        co_return;
    }
    // Takes the snapshot, not _editorText: if A was sent and the user has typed AB since, AB still
    // counts as unsaved.
    _savedText = text;
    const QString reactivate = textAt(reply, "reactivate_error");
    // The key's presence decides, since the file is already saved at this point and only the
    // reactivation failed.
    _showToast(reply.contains("reactivate_error")
                   ? QStringLiteral("已保存，但旧版本重新激活失败：") + reactivate
                   : QStringLiteral("已保存到 ") + textAt(reply, "path"));
    // Calls the step directly: refreshNow() would enter the guard again while this save still
    // holds it.
    co_await _refreshStep(textAt(reply, "id"));
}

QVariant CreatorPageController::activationDialog() const {
    const std::optional<Json> entry = _entry(_selectedId);
    if (!_runtime || _selectedId.isEmpty() || busy())
        return QVariantMap();
    return QVariantMap{{"title", QStringLiteral("激活插件「") + _selectedId + QStringLiteral("」？")},
                       {"body", activationText(entry ? reachOf(*entry) : QStringList())}};
}

void CreatorPageController::activate() {
    activateNow();
}

void CreatorPageController::deactivate() {
    deactivateNow();
}

QCoro::Task<> CreatorPageController::activateNow() {
    if (!_runtime || _selectedId.isEmpty())
        co_return;
    ActionGuard::Action step = [this] { return _switchStep(true); };
    co_await _guarded(QStringLiteral("激活失败："), std::move(step));
}

QCoro::Task<> CreatorPageController::deactivateNow() {
    if (!_runtime || _selectedId.isEmpty())
        co_return;
    ActionGuard::Action step = [this] { return _switchStep(false); };
    co_await _guarded(QStringLiteral("停用失败："), std::move(step));
}

QCoro::Task<> CreatorPageController::_switchStep(bool on) {
    const Lifeline::Watch page = watch();
    const std::shared_ptr<CreatorRuntime> runtime = _runtime;
    // Fixed before the wait, so the message names the plug-in that was switched even if the
    // selection moves meanwhile.
    const QString id = _selectedId;
    Json reply;
    if (on)
        reply = co_await runtime->activate(id);
    else
        reply = co_await runtime->deactivate(id);
    if (!page.alive())
        co_return;
    const bool ok = isTrueAt(reply, "ok");
    if (on) {
        const Json tools = valueAt(reply, "tools");
        // A reply without a tools array counts as 0 registered actions.
        _showToast(ok ? QStringLiteral("已激活「") + id + QStringLiteral("」，注册 ") +
                            QString::number(tools.is_array() ? tools.size() : 0) + QStringLiteral(" 个动作")
                      : QStringLiteral("激活失败：") + errorOf(reply));
    } else {
        _showToast(ok ? QStringLiteral("已停用「") + id + QStringLiteral("」")
                      : QStringLiteral("停用失败：") + errorOf(reply));
    }
    // Refreshes after a refusal too, so the active marks follow what the runtime reports.
    co_await _refreshStep(std::nullopt);
}

QVariant CreatorPageController::deleteDialog() const {
    if (!_runtime || _selectedId.isEmpty() || busy())
        return QVariantMap();
    return QVariantMap{{"title", QStringLiteral("删除插件「") + _selectedId + QStringLiteral("」？")},
                       {"body", QStringLiteral("将真实删除 plugins/creator 下的 manifest 文件，操作不可恢复。")}};
}

void CreatorPageController::remove() {
    removeNow();
}

QCoro::Task<> CreatorPageController::removeNow() {
    if (!_runtime || _selectedId.isEmpty())
        co_return;
    ActionGuard::Action step = [this] { return _removeStep(); };
    co_await _guarded(QStringLiteral("删除失败："), std::move(step));
}

QCoro::Task<> CreatorPageController::_removeStep() {
    const Lifeline::Watch page = watch();
    const std::shared_ptr<CreatorRuntime> runtime = _runtime;
    const Json reply = co_await runtime->remove(_selectedId);
    if (!page.alive())
        co_return;
    const bool ok = isTrueAt(reply, "ok");
    if (ok) {
        // With selection and editor emptied, the refresh below picks the first remaining entry and
        // loads it. A refused removal keeps the editor text.
        _selectedId.clear();
        _editorText.clear();
        _savedText.clear();
        _validation.reset();
        _runResult.reset();
        emit editorChanged();
    }
    emit changed();
    _showToast(ok ? QStringLiteral("已删除「") + textAt(reply, "id") + QStringLiteral("」")
                  : QStringLiteral("删除失败：") + errorOf(reply));
    co_await _refreshStep(std::nullopt);
}

void CreatorPageController::exportSelected() {
    exportNow();
}

QCoro::Task<> CreatorPageController::exportNow() {
    if (!_runtime || _selectedId.isEmpty()) {
        _showToast(QStringLiteral("请先选择一个已保存的插件"));
        co_return;
    }
    const Lifeline::Watch page = watch();
    const std::shared_ptr<CreatorRuntime> runtime = _runtime;
    const QString id = _selectedId;
    Json reply;
    try {
        reply = co_await runtime->exportJson(id);
    } catch (...) {
        // A throw is given the shape of a refused reply, so one branch below reports both.
        reply = Json{{"ok", false}, {"error", u8(currentErrorText())}};
    }
    if (!page.alive())
        co_return;
    if (!isTrueAt(reply, "ok")) {
        _showToast(QStringLiteral("导出失败：") + errorOf(reply));
        co_return;
    }
    emit exportReady(QStringLiteral("导出「") + id + QStringLiteral("」"), textAt(reply, "json"));
}

void CreatorPageController::importText(const QString& text) {
    importNow(text);
}

QCoro::Task<> CreatorPageController::importNow(QString text) {
    if (!_runtime)
        co_return;
    const Lifeline::Watch page = watch();
    const std::shared_ptr<CreatorRuntime> runtime = _runtime;
    Json reply;
    try {
        reply = co_await runtime->importJson(text);
    } catch (...) {
        reply = Json{{"ok", false}, {"error", u8(currentErrorText())}};
    }
    if (!page.alive())
        co_return;
    if (!isTrueAt(reply, "ok")) {
        _showToast(QStringLiteral("导入失败：") + errorOf(reply));
        co_return;
    }
    const QString id = textAt(reply, "id");
    _showToast(QStringLiteral("已导入「") + id + QStringLiteral("」并落盘"));
    _editorText = text;
    // The imported text is already stored, so it must not count as unsaved.
    _savedText = text;
    emit editorChanged();
    // If the imported id was already selected, the refresh keeps the text set above; a new id gets
    // its editor text from the catalog entry instead.
    co_await refreshNow(id);
}

void CreatorPageController::runTest() {
    runNow();
}

QCoro::Task<> CreatorPageController::runNow() {
    // Stops before the input checks, so a click during another action shows no message about the
    // id or the arguments.
    if (!_runtime || busy())
        co_return;
    const QString actionId = _actionId.trimmed();
    if (actionId.isEmpty()) {
        _showToast(QStringLiteral("请先填写要运行的动作 id"));
        co_return;
    }
    RunArguments arguments = runArguments(_argsText);
    // The arguments are usable only when the failure text is empty.
    if (!arguments.failure.isEmpty()) {
        _showToast(arguments.failure);
        co_return;
    }
    co_await _guarded(QStringLiteral("运行失败："), _runAction(actionId, std::move(arguments.args)));
}

ActionGuard::Action CreatorPageController::_runAction(QString actionId, Json args) {
    // The closure is built in this plain function, so the co_await expression in runNow() contains
    // no lambda. It owns copies of the id and the arguments.
    return [this, actionId, args] { return _runStep(actionId, args); };
}

QCoro::Task<> CreatorPageController::_runStep(QString actionId, Json args) {
    const Lifeline::Watch page = watch();
    const std::shared_ptr<CreatorRuntime> runtime = _runtime;
    Json reply = co_await runtime->run(actionId, std::move(args), _selectedId);
    if (!page.alive())
        co_return;
    // A reply with ok false is stored as well: the result panel shows it, with no toast. Until a
    // reply arrives the earlier result stays.
    _runResult = std::move(reply);
    emit changed();
}

void CreatorPageController::copyToClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    _showToast(QStringLiteral("已复制 manifest JSON 到剪贴板"));
}

}  // namespace pavlune
