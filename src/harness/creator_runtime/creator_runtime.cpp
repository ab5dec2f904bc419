/*
 * Keeps user-written plug-in manifests as JSON files, mounts the activated ones in the plug-in
 * kernel and runs their actions through injected callbacks or an HTTP client. Two maps carry the
 * state: the catalog of known manifests, filled from disk on first use, and the active set, whose
 * entries hold their own manifest copy. Text goes through validation into the file and the catalog
 * by save(), from there into the active set by activate(), and run() looks at the active set
 * alone. The operations are coroutines, so another one may change either map at a suspension; code
 * that waits works on copies.
 */
#include "harness/creator_runtime/creator_runtime.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "harness/core/backend_core.h"
#include "harness/creator_runtime/creator_http_action.h"
#include "harness/creator_runtime/creator_plugin.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// Builds the answer for a failed validation: the errors joined into one text for display, plus
// both lists separately, so a caller can show each entry by itself.
Json refusal(const QString& prefix, const CreatorValidation& validation) {
    Json reply = BackendCore::_err(prefix + validation.errors.join(QStringLiteral("；")));
    reply["errors"] = toJsonArray(validation.errors);
    reply["warnings"] = toJsonArray(validation.warnings);
    return reply;
}

// Picks the reply's own error text, or the fallback when that text is empty, so a failure is not
// reported without a reason.
QString errorOr(const Json& reply, const QString& fallback) {
    const QString error = textAt(reply, "error");
    return error.isEmpty() ? fallback : error;
}

// Counts a callback's reply as failed only when it is an object whose "ok" is exactly false. A
// reply such as {"text": "hi"} or a plain string passes as a success, unlike the kernel's replies,
// which must carry a true "ok".
bool failed(const Json& reply) {
    return reply.is_object() && reply.contains("ok") && reply["ok"] == false;
}

// The first value among `names` that holds a NUL character: the shell would cut the word there.
QString nameWithNul(const Json& args, const QStringList& names) {
    for (const QString& name : names) {
        const auto it = args.find(u8(name));
        if (it != args.end() && !it->is_null() && textOf(*it).contains(QChar(0)))
            return name;
    }
    return {};
}

// Rendering against an empty object leaves each placeholder unfilled, so the list of unresolved
// names is the list of all names used, repeats included.
QStringList placeholderNames(const QString& text) {
    QStringList names;
    CreatorRuntime::renderTemplate(text, Json::object(), &names);
    return names;
}

// Orders by UTF-16 code unit, not by locale: "Zeta" comes before "alpha".
bool byName(const Json& a, const Json& b) {
    return textAt(a, "name") < textAt(b, "name");
}

// The manifest's action of this id, or null.
const CreatorAction* actionOf(const CreatorManifest& manifest, const QString& id) {
    const auto found = std::find_if(manifest.actions.begin(), manifest.actions.end(),
                                    [&id](const CreatorAction& a) { return a.id == id; });
    // The pointer leads into the manifest's own action list, so it is good only while that
    // manifest lives and its list is unchanged.
    return found == manifest.actions.end() ? nullptr : &*found;
}

}  // namespace

// The constructor is private, which rules out make_shared. Shared ownership from the start is
// required because _mount() calls shared_from_this().
std::shared_ptr<CreatorRuntime> CreatorRuntime::create(HarnessStore& store, Options options) {
    return std::shared_ptr<CreatorRuntime>(new CreatorRuntime(store, std::move(options)));
}

// The kernel arrives as a shared pointer but is kept as a weak one. A strong one would close a
// cycle: the kernel holds the plug-in, the plug-in holds this runtime, and the runtime would hold
// the kernel.
CreatorRuntime::CreatorRuntime(HarnessStore& store, Options options)
    : _store(store),
      _kernel(options.kernel),
      _chat(std::move(options.chat)),
      _shell(std::move(options.shell)),
      _httpAllowlist(std::move(options.httpAllowlist)) {}

// Turns each character outside letters, digits and underscore into an underscore, so "my.notes"
// with action "say-hi" gives "creator_my_notes_say_hi".
QString CreatorRuntime::toolName(const QString& part, const QString& actionId) {
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_]"));
    return QStringLiteral("creator_") + QString(part).replace(other, QStringLiteral("_")) + QLatin1Char('_') +
           QString(actionId).replace(other, QStringLiteral("_"));
}

// A piece without a value goes out as its own text, which covers both plain text and unfilled
// placeholders; only the latter have a name to report. With {"a": "1"}, "{{ a }}-{{ b }}" becomes
// "1-{{ b }}" and "b" is reported.
QString CreatorRuntime::renderTemplate(const QString& text, const Json& values, QStringList* unresolved) {
    QString out;
    for (const TemplatePiece& piece : templatePieces(text, values)) {
        out += piece.value.value_or(piece.text);
        if (!piece.value && !piece.name.isEmpty() && unresolved)
            unresolved->append(piece.name);
    }
    return out;
}

// Walks the same pieces as renderTemplate(), but gives the values to the builder separately from
// the code instead of joining them into the text. A placeholder without a value enters as code,
// just as written. The first value the builder refuses ends the work, so no partial command is
// returned.
std::optional<ShellCommand> CreatorRuntime::renderShellCommand(const QString& text, const Json& values,
                                                               QString* refused) {
    ShellScriptBuilder builder;
    for (const TemplatePiece& piece : templatePieces(text, values)) {
        if (!piece.value) {
            builder.appendCode(piece.text);
        } else if (!builder.appendValue(*piece.value)) {
            if (refused)
                *refused = QStringLiteral("参数「%1」").arg(piece.name) + builder.refusedPlace();
            return std::nullopt;
        }
    }
    return builder.command();
}

// Takes a snapshot of the active ids and the allowlist. The result of a validation therefore
// depends on what is active at that moment: the same manifest can lose its dependency warning
// later.
CreatorValidationContext CreatorRuntime::_validationContext() const {
    CreatorValidationContext context;
    for (const auto& entry : _active.entries())
        context.activeIds.insert(entry.first);
    context.allowlist = _httpAllowlist;
    return context;
}

CreatorValidation CreatorRuntime::validate(const QByteArray& text) const {
    return validateManifestText(std::string_view(text.constData(), size_t(text.size())), _validationContext());
}

CreatorValidation CreatorRuntime::validate(const Json& value) const {
    return validateManifest(value, _validationContext());
}

bool CreatorRuntime::isHostAllowed(const QString& host) const {
    // The namespace is needed here: inside the class the plain name finds this member and hides
    // the free function.
    return pavlune::isHostAllowed(host, _httpAllowlist);
}

// The catalog is read once, without a wait on the event loop, so no operation can see it half
// loaded.
void CreatorRuntime::_ensureLoaded() {
    if (_loaded)
        return;
    // Set before the scan, so the folder is read at most once per runtime. Files put there
    // afterwards are not noticed by this object.
    _loaded = true;
    const Json entries = _store.scanFiles(kFolder, {QStringLiteral(".json")});
    for (const Json& entry : entries) {
        const QString name = textAt(entry, "name");
        // A leading underscore keeps a file out of the catalog without a warning.
        if (name.isEmpty() || name.startsWith(QLatin1Char('_')))
            continue;
        const Json value = _store.readJsonNow(kFolder + QLatin1Char('/') + name);
        // Only the structure is checked here. A file that parses but breaks other rules still
        // enters the catalog and is listed; activate() is where it gets refused.
        const std::optional<CreatorManifest> manifest = CreatorManifest::tryParse(value);
        if (!manifest || manifest->id.isEmpty()) {
            _loadWarning = QStringLiteral("跳过无法解析的插件文件：") + kFolder + QLatin1Char('/') + name;
            continue;
        }
        // The key is the id inside the file, not the file's name. If two files carry the same id,
        // the one scanned later wins.
        _catalog.insertOrAssign(manifest->id, *manifest);
    }
}

QCoro::Task<Json> CreatorRuntime::list() {
    _ensureLoaded();
    std::vector<Json> rows;
    // Nothing in this loop waits, so the references into both maps stay good throughout.
    for (const auto& [id, manifest] : _catalog.entries()) {
        Json row = manifest.toJson();
        const Active* active = _active.find(id);
        row["active"] = active != nullptr;
        row["plugin_id"] = active ? u8(active->pluginId) : std::string();
        row["tools"] = toJsonArray(active ? active->tools : QStringList());
        row["registered_to_kernel"] = active && active->registeredToKernel;
        row["file"] = u8(manifestPath(id));
        rows.push_back(std::move(row));
    }
    // The stable sort keeps plug-ins with equal names in catalog order, so the list does not
    // shuffle between calls.
    std::stable_sort(rows.begin(), rows.end(), byName);
    Json out = Json::array();
    for (Json& row : rows)
        out.push_back(std::move(row));
    co_return out;
}

QCoro::Task<Json> CreatorRuntime::save(QString text) {
    _ensureLoaded();
    const QByteArray bytes = text.toUtf8();
    const CreatorValidation validation = validate(bytes);
    if (!validation.ok())
        co_return refusal(QStringLiteral("校验未通过："), validation);
    // Validation hands back messages only, so the text is parsed a second time to get the manifest
    // itself.
    const std::optional<CreatorManifest> parsed = CreatorManifest::tryParse(parseJsonOrDiscarded(bytes));
    // Validation admits only ids of the file-name form; this keeps the path safe on its own.
    if (!parsed || !isValidManifestId(parsed->id))
        co_return _err(QStringLiteral("manifest 结构无法解析"));
    const CreatorManifest manifest = *parsed;
    // Remembered now because deactivate() clears the entry, and the end of this function must know
    // whether to activate again.
    const bool wasActive = _active.contains(manifest.id);
    // The old version is stopped before its file is overwritten. If stopping fails, file, catalog
    // and active entry all stay at the old version.
    if (wasActive) {
        const Json stopped = co_await deactivate(manifest.id);
        if (!isTrueAt(stopped, "ok"))
            co_return _err(QStringLiteral("停用旧版本失败，未覆盖文件：") + textAt(stopped, "error"));
    }
    const QString path = manifestPath(manifest.id);
    // What is stored is the manifest's own JSON form, not the user's text. The catalog is updated
    // after the write, so it does not name a version that has yet to reach the store.
    co_await _store.writeJson(path, manifest.toJson());
    // Must be asked before the insertion below, after which the answer would be true for each
    // save.
    const bool replaced = _catalog.contains(manifest.id);
    _catalog.insertOrAssign(manifest.id, manifest);
    Json reply{{"ok", true},
               {"id", u8(manifest.id)},
               {"path", u8(_store.file(path))},
               {"replaced", replaced},
               {"warnings", toJsonArray(validation.warnings)}};
    // A failed restart does not undo the save. If the new version names a dependency that is not
    // active, the reply has "ok" true, "reactivated" false and the reason in "reactivate_error".
    if (wasActive) {
        const Json again = co_await activate(manifest.id);
        reply["reactivated"] = isTrueAt(again, "ok");
        if (!isTrueAt(again, "ok"))
            reply["reactivate_error"] = u8(textAt(again, "error"));
    }
    co_return reply;
}

QCoro::Task<Json> CreatorRuntime::importJson(QString text) {
    _ensureLoaded();
    // save() validates again; this earlier pass exists so that a refusal carries the wording for
    // an import.
    const CreatorValidation validation = validate(text.toUtf8());
    if (!validation.ok())
        co_return refusal(QStringLiteral("导入被拒绝："), validation);
    Json reply = co_await save(text);
    reply["imported"] = isTrueAt(reply, "ok");
    co_return reply;
}

QCoro::Task<Json> CreatorRuntime::exportJson(QString id) {
    _ensureLoaded();
    const CreatorManifest* manifest = _catalog.find(id);
    if (!manifest)
        co_return _err(QStringLiteral("插件 ") + id + QStringLiteral(" 不存在"));
    co_return Json{{"ok", true}, {"id", u8(id)}, {"json", manifest->toJson().dump(2)}};
}

QCoro::Task<Json> CreatorRuntime::remove(QString id) {
    _ensureLoaded();
    if (!_catalog.contains(id))
        co_return _err(QStringLiteral("插件 ") + id + QStringLiteral(" 不存在"));
    // A plug-in that cannot be stopped is not deleted, otherwise its tools could stay mounted with
    // no catalog entry behind them.
    if (_active.contains(id)) {
        const Json stopped = co_await deactivate(id);
        if (!isTrueAt(stopped, "ok"))
            co_return _err(QStringLiteral("停用失败，取消删除：") + textAt(stopped, "error"));
    }
    // A hand-placed file may carry any id; only one of the file-name form names a file here.
    bool deleted = false;
    if (isValidManifestId(id)) {
        QFile file(_store.file(manifestPath(id)));
        deleted = file.exists() && file.remove();
    }
    _catalog.remove(id);
    // The answer is "ok" even if no file was removed; "deleted" tells the two cases apart.
    co_return Json{{"ok", true}, {"id", u8(id)}, {"deleted", deleted}};
}

// Checks everything that needs no waiting first, then mounts, and records the plug-in as active
// last. A refusal or a failed mount thus leaves no entry in the active set.
QCoro::Task<Json> CreatorRuntime::activate(QString id) {
    _ensureLoaded();
    const CreatorManifest* stored = _catalog.find(id);
    if (!stored)
        co_return _err(QStringLiteral("插件 ") + id + QStringLiteral(" 未保存到本地 catalog"));
    if (_active.contains(id))
        co_return _err(QStringLiteral("插件 ") + id + QStringLiteral(" 已激活"));
    // A copy, because a save or removal during the mount could replace or drop the catalog entry
    // that the pointer leads to.
    const CreatorManifest manifest = *stored;
    // Needed even for saved manifests: those loaded from disk have only been parsed, and the
    // allowlist or the active set may differ from when the file was written.
    const CreatorValidation validation = validate(manifest.toJson());
    if (!validation.ok())
        co_return refusal(QStringLiteral("校验未通过，拒绝激活："), validation);
    // Validation already refuses these two cases. The check is repeated so that activation keeps
    // to the permissions even if the validation rules are changed.
    for (const CreatorAction& action : manifest.actions) {
        if (action.type == QLatin1String("http") && !manifest.permissions.contains(QLatin1String("network")))
            co_return _err(QStringLiteral("动作「%1」需要 network 权限，拒绝激活").arg(action.id));
        if (action.type == QLatin1String("shell") && !manifest.permissions.contains(QLatin1String("shell")))
            co_return _err(QStringLiteral("动作「%1」需要显式 shell 授权，拒绝激活").arg(action.id));
    }
    // Dependencies are not activated on the user's behalf, so they must come first: if A needs B,
    // B is activated before A. A manifest that lists itself can never pass, as it is not active
    // yet at this point.
    for (const QString& dependency : manifest.dependencies) {
        if (!_active.contains(dependency)) {
            Json reply = _err(QStringLiteral("依赖插件「%1」未激活，拒绝激活（不假装就绪）").arg(dependency));
            reply["missing_dependency"] = u8(dependency);
            co_return reply;
        }
    }
    Active active{manifest, pluginIdFor(id), {}, false};
    for (const CreatorAction& action : manifest.actions)
        active.tools.append(toolName(id, action.id));
    // Without a living kernel the activation still succeeds. The actions can then be reached
    // through run(), and the reply says "registered_to_kernel" false.
    if (_kernel.lock()) {
        const Json mounted = co_await _mount(manifest);
        if (!isTrueAt(mounted, "ok"))
            co_return _err(QStringLiteral("注册到内核失败：") + errorOr(mounted, QStringLiteral("未知原因")));
        active.registeredToKernel = true;
    }
    // Another activation of the same id may have finished while the kernel mounted this one.
    if (_active.contains(id))
        co_return _err(QStringLiteral("插件 ") + id + QStringLiteral(" 已激活"));
    _active.insertOrAssign(id, active);
    co_return Json{{"ok", true},
                   {"id", u8(id)},
                   {"plugin_id", u8(active.pluginId)},
                   {"tools", toJsonArray(active.tools)},
                   {"registered_to_kernel", active.registeredToKernel},
                   {"warnings", toJsonArray(validation.warnings)}};
}

// Expects a living kernel, which activate() tests just before the call. The local shared pointer
// then keeps the kernel alive across the waits below.
QCoro::Task<Json> CreatorRuntime::_mount(CreatorManifest manifest) {
    const std::shared_ptr<PluginKernel> kernel = _kernel.lock();
    const QString pluginId = pluginIdFor(manifest.id);
    kernel->registerPlugin(std::make_shared<CreatorPlugin>(manifest, shared_from_this()));
    Json mounted = co_await kernel->mount(pluginId, QStringLiteral("creator"));
    // The case is recognised by words in the kernel's error text, so this branch depends on that
    // wording. Any other failure goes back to the caller unchanged.
    if (!isTrueAt(mounted, "ok") && textAt(mounted, "error").contains(QStringLiteral("已挂载"))) {
        // Mounted by an earlier runtime: replace it with this runtime's plug-in.
        co_await kernel->unmount(pluginId, QStringLiteral("creator:reload"));
        kernel->registerPlugin(std::make_shared<CreatorPlugin>(manifest, shared_from_this()));
        mounted = co_await kernel->mount(pluginId, QStringLiteral("creator"));
    }
    co_return mounted;
}

QCoro::Task<Json> CreatorRuntime::deactivate(QString id) {
    _ensureLoaded();
    const Active* active = _active.find(id);
    if (!active)
        co_return _err(QStringLiteral("插件 ") + id + QStringLiteral(" 未激活"));
    // Copied because the entry may be gone or moved once the unmount below has waited.
    const QString pluginId = active->pluginId;
    // If the kernel no longer exists there is nothing to unmount, and dropping the entry is
    // enough. If the unmount fails, the entry stays, so the plug-in still counts as active and the
    // call can be repeated.
    if (const std::shared_ptr<PluginKernel> kernel = _kernel.lock()) {
        const Json unmounted = co_await kernel->unmount(pluginId, QStringLiteral("creator:deactivate"));
        if (!isTrueAt(unmounted, "ok"))
            co_return _err(QStringLiteral("撤销内核挂载失败：") +
                           errorOr(unmounted, QStringLiteral("未知原因")));
    }
    _active.remove(id);
    co_return Json{{"ok", true}, {"id", u8(id)}};
}

// Finds the action among the active plug-ins, checks its arguments and hands it to the runner for
// its type. Saved but inactive plug-ins are not considered.
QCoro::Task<Json> CreatorRuntime::run(QString actionId, Json args, QString pluginId) {
    _ensureLoaded();
    std::optional<CreatorManifest> chosen;
    if (!pluginId.isEmpty()) {
        // The key is the manifest id, such as "notes", not the kernel's "creator.notes".
        const Active* active = _active.find(pluginId);
        if (!active)
            co_return _err(QStringLiteral("插件 ") + pluginId + QStringLiteral(" 未激活，拒绝运行"));
        chosen = active->manifest;
    } else {
        // Without a plug-in id the action must be unambiguous. `chosen` ends up as the last match,
        // but is used only when there is exactly one; if two active plug-ins both have "greet",
        // the reply lists both ids as candidates.
        QStringList candidates;
        for (const auto& [id, active] : _active.entries()) {
            if (actionOf(active.manifest, actionId)) {
                candidates.append(id);
                chosen = active.manifest;
            }
        }
        if (candidates.isEmpty())
            co_return _err(QStringLiteral("动作「%1」未激活（请先激活对应插件）").arg(actionId));
        if (candidates.size() > 1) {
            Json reply =
                _err(QStringLiteral("动作「%1」存在于多个已激活插件，请指定 pluginId").arg(actionId));
            reply["candidates"] = toJsonArray(candidates);
            co_return reply;
        }
    }
    // The running action works on this copy, so deactivating or saving the plug-in meanwhile does
    // not pull the manifest away from under it.
    const CreatorManifest manifest = *chosen;
    const CreatorAction* const action = actionOf(manifest, actionId);
    if (!action)
        co_return _err(QStringLiteral("插件 %1 没有动作「%2」").arg(manifest.id, actionId));
    // Anything but an object, null included, is treated as no arguments, so the lookups by name
    // below are valid.
    if (!args.is_object())
        args = Json::object();
    QStringList missing;
    // Presence is enough: an argument given as null passes here, and its placeholder then stays as
    // written in the template.
    for (const QString& name : action->required)
        if (!args.contains(u8(name)))
            missing.append(name);
    if (!missing.isEmpty())
        co_return actionFailure(action->type,
                                QStringLiteral("缺少必填参数：") + missing.join(QStringLiteral(", ")));
    const CreatorAction chosenAction = *action;
    // Each runner is awaited inside the try block, because an exception from a coroutine surfaces
    // at the co_await. Returning the task itself would let it escape this handler.
    try {
        if (chosenAction.type == QLatin1String("prompt"))
            co_return co_await _runPrompt(manifest, chosenAction, args);
        if (chosenAction.type == QLatin1String("shell"))
            co_return co_await _runShell(manifest, chosenAction, args);
        if (chosenAction.type == QLatin1String("http")) {
            // The arguments are not passed on: an http action is sent as the manifest describes
            // it.
            CreatorHttpAction http(chosenAction, _httpAllowlist, kMaxResponseBytes);
            co_return co_await http.run();
        }
    } catch (const std::exception& error) {
        co_return actionFailure(chosenAction.type,
                                QStringLiteral("执行失败：") + QString::fromUtf8(error.what()));
    }
    co_return actionFailure(chosenAction.type,
                            QStringLiteral("未知 action 类型「%1」").arg(chosenAction.type));
}

QCoro::Task<Json> CreatorRuntime::_runPrompt(CreatorManifest manifest, CreatorAction action, Json args) {
    if (!_chat)
        co_return actionFailure(QStringLiteral("prompt"),
                                QStringLiteral("未注入 chat 回调，拒绝伪造模型回复"));
    // Unfilled placeholders do not stop a prompt. The text goes to the model with them in place,
    // and the names are returned so the caller can see what was lacking.
    QStringList unresolved;
    const QString prompt = renderTemplate(action.templateText, args, &unresolved);
    // The local copy keeps the callable and what it captured alive until its coroutine has
    // finished, independent of this object's member.
    const ChatCallback chat = _chat;
    const Json result = co_await chat(prompt, args);
    if (failed(result)) {
        Json reply =
            actionFailure(QStringLiteral("prompt"), errorOr(result, QStringLiteral("chat 回调返回失败")));
        reply["prompt"] = u8(prompt);
        co_return reply;
    }
    Json reply{{"ok", true},
               {"type", "prompt"},
               {"plugin", u8(manifest.id)},
               {"action", u8(action.id)},
               {"prompt", u8(prompt)}};
    if (!unresolved.isEmpty())
        reply["unresolved"] = toJsonArray(unresolved);
    reply["result"] = result;
    co_return reply;
}

QCoro::Task<Json> CreatorRuntime::_runShell(CreatorManifest manifest, CreatorAction action, Json args) {
    const QString type = QStringLiteral("shell");
    if (!manifest.permissions.contains(type))
        co_return actionFailure(type, QStringLiteral("插件未声明 shell 权限，默认拒绝执行"));
    if (!_shell)
        co_return actionFailure(type, QStringLiteral("未注入 shell 回调，拒绝执行"));
    // Only arguments the command refers to are examined, so a NUL in an unused one does not block
    // the run.
    const QString withNul = nameWithNul(args, placeholderNames(action.command));
    if (!withNul.isEmpty())
        co_return actionFailure(type, QStringLiteral("参数「%1」含 NUL 字符，拒绝执行").arg(withNul));
    QString refused;
    const std::optional<ShellCommand> command = renderShellCommand(action.command, args, &refused);
    if (!command)
        co_return actionFailure(type, refused + QStringLiteral("，无法作为数据传入，拒绝执行"));
    // Tested on the finished script, so a blank one does not reach the callback.
    if (command->script.trimmed().isEmpty())
        co_return actionFailure(type, QStringLiteral("shell 命令为空"));
    // The sandbox folder: the data folder's root holds every store, and the runner refuses it.
    const ShellCallback shell = _shell;
    const Json result = co_await shell(*command, QStringLiteral("."));
    if (failed(result)) {
        Json reply = actionFailure(type, errorOr(result, QStringLiteral("shell 回调返回失败")));
        // Script and values are reported separately, as they were passed to the shell, so the
        // script shown does not contain the argument values.
        reply["command"] = u8(command->script);
        reply["args"] = toJsonArray(command->arguments);
        co_return reply;
    }
    co_return Json{{"ok", true},
                   {"type", "shell"},
                   {"plugin", u8(manifest.id)},
                   {"action", u8(action.id)},
                   {"command", u8(command->script)},
                   {"args", toJsonArray(command->arguments)},
                   {"result", result}};
}

}  // namespace pavlune
