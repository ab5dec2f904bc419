// The "plugin_kernel" control topic of PluginKernel.
#include <QLatin1String>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/json_args.h"
#include "harness/plugin_kernel/plugin_kernel.h"

namespace pavlune {

namespace {

// The topic's "op": its text, "list" when missing or null.
QString opOf(const Json& args) {
    return textAt(args, "op", QStringLiteral("list"));
}

Json eventsReply(const QList<KernelEvent>& events) {
    Json list = KernelEvent::listJson(events);
    // Read before the list is moved into the reply: the braces are evaluated left to right, so
    // asking for the size there would query a moved-from value.
    const auto count = list.size();
    return BackendCore::_ok(Json{{"events", std::move(list)}, {"count", count}});
}

}  // namespace

// The kernel's own topic actions are looked up first, so a registered control action with the same
// name is not reached through here. An action found in neither table gets the topic's
// unknown-action reply.
QCoro::Task<Json> PluginKernel::handle(QString action, Json args) {
    if (_topic.handles(action))
        co_return co_await _topic.run(action, std::move(args));
    const ControlHandler* registered = controlAction(action);
    if (!registered)
        co_return _topic.unknown(action);
    // A copy: the table may change while the handler runs.
    const ControlHandler handler = *registered;
    // Holds a value once the handler has answered. If it throws, the reply stays empty and the
    // error text goes back to the caller as an error reply instead of an exception.
    std::optional<Json> reply;
    QString failure;
    try {
        reply = co_await handler(std::move(args));
    } catch (...) {
        failure = currentErrorText();
    }
    if (!reply)
        co_return BackendCore::_err(failure);
    co_return *reply;
}

// Binds each action name to a handler that returns a task: immediate results are wrapped by
// replyNow, while asynchronous methods hand back their own task. The handlers capture this, so the
// kernel must stay alive and at the same address as long as they can run.
void PluginKernel::_fillTopicActions() {
    _topic.on({"describe", "status"}, [this](Json) { return replyNow(_describe()); })
        .on("tree",
            [this](Json) {
                return replyNow(
                    BackendCore::_ok(Json{{"nodes", nodesJson()}, {"catalog", toJsonArray(catalogIds())}}));
            })
        .on("seams",
            [this](Json) {
                return replyNow(BackendCore::_ok(Json{{"seams", seamsJson()}}));
            })
        .on("modes", [this](Json) { return replyNow(_modesReply()); })
        .on("dump_config", [this](Json) { return replyNow(BackendCore::_ok(dumpConfig())); })
        .on("set_provider",
            [this](Json args) {
                return replyNow(setProvider(textAt(args, "seam"), textAt(args, "provider")));
            })
        .on("invoke",
            [this](Json args) {
                // The provider's arguments are nested under "args", apart from the "seam" and
                // "method" that select the call.
                return invoke(textAt(args, "seam"), textAt(args, "method"), objectAt(args, "args"));
            })
        .on("set_mode", [this](Json args) { return _setMode(textAt(args, "mode")); })
        .on("set_patch",
            [this](Json args) {
                // A missing or null "bundle" stays nullopt, which _setPatch receives as distinct
                // from a bundle named by an empty text.
                std::optional<QString> bundle;
                if (!valueAt(args, "bundle").is_null())
                    bundle = textAt(args, "bundle");
                // The layer falls back to "runtime" when the caller names none. The value is
                // passed on as raw JSON, so numbers, objects and null keep their type.
                return _setPatch(textAt(args, "layer", QStringLiteral("runtime")), textAt(args, "key"),
                                 valueAt(args, "value"), bundle);
            })
        .on("pages", [this](Json args) { return replyNow(_pagesReply(args)); })
        .on("text_overrides", [this](Json args) { return replyNow(_textOverridesReply(args)); })
        .on("permission_policies", [this](Json args) { return replyNow(_policiesReply(args)); })
        .on("widget_slots",
            [this](Json) {
                return replyNow(BackendCore::_ok(Json{{"slots", listWidgetSlots()}}));
            })
        .on("compose_prompt",
            [this](Json) {
                return replyNow(BackendCore::_ok(Json{{"prompt", u8(composeSystemPrompt())}}));
            })
        .on("events",
            [this](Json args) {
                // A missing, zero or negative "from_seq" means no lower bound: -2 and 0 both
                // replay from the start, while 5 replays from event 5 on.
                const qint64 from = truncatedAt(args, "from_seq").value_or(0);
                // Only a missing or null "topic" turns the filter off. An empty text is a real
                // filter and keeps just the events whose topic is empty.
                std::optional<QString> topic;
                if (!valueAt(args, "topic").is_null())
                    topic = textAt(args, "topic");
                return _eventsAction(from > 0 ? std::optional<qint64>(from) : std::nullopt, topic);
            })
        .on("search", [this](Json args) { return _searchAction(textAt(args, "query")); })
        .on("fork",
            [this](Json args) {
                // Without a "from_seq" the marker records 0.
                return replyNow(
                    BackendCore::_ok(Json{{"fork_seq", fork(truncatedAt(args, "from_seq").value_or(0))}}));
            })
        .on("mount",
            [this](Json args) {
                // Only the plug-in id comes from the caller; both "runtime" texts are fixed, so a
                // request cannot claim another origin. The same holds for "user" in the unmount
                // action.
                return mount(textAt(args, "plugin"), QStringLiteral("runtime"), QStringLiteral("runtime"));
            })
        .on("unmount", [this](Json args) { return unmount(textAt(args, "plugin"), QStringLiteral("user")); });
}

// Takes a snapshot without emitting anything, so asking for the status does not advance event_seq.
// That field is the last number handed out, not the next one.
Json PluginKernel::_describe() const {
    return Json{{"ok", true},
                {"booted", _booted},
                {"profile", u8(_profile.id)},
                {"mode", u8(runModeName(_profile.mode))},
                {"mounted", mountedCount()},
                {"seams", seamCount()},
                {"services", serviceCount()},
                {"control_actions", controlActionCount()},
                {"prompt_sections", promptSectionCount()},
                {"event_seq", _eventSeq}};
}

Json PluginKernel::_modesReply() const {
    Json modes = Json::array();
    // Follows allRunModes, so a mode that is absent from that list is not offered here even if it
    // is the active one.
    for (const RunMode mode : allRunModes())
        modes.push_back({{"id", u8(runModeName(mode))}, {"description", u8(runModeDescription(mode))}});
    return BackendCore::_ok(Json{{"active", u8(runModeName(_profile.mode))}, {"modes", std::move(modes)}});
}

// Only picks the operation; the checks on ids and the events belong to the methods it calls.
// Without an "op" it lists the pages.
Json PluginKernel::_pagesReply(const Json& args) {
    const QString op = opOf(args);
    if (op == QLatin1String("list"))
        return BackendCore::_ok(Json{{"pages", listPages()}});
    if (op == QLatin1String("add"))
        return addPage(textAt(args, "id"), objectAt(args, "meta"));
    if (op == QLatin1String("remove"))
        return removePage(textAt(args, "id"));
    // An "ids" that is missing or not an array becomes an empty list, which reorderPages accepts
    // only while there are no pages.
    if (op == QLatin1String("reorder"))
        return reorderPages(textsAt(args, "ids"));
    return BackendCore::_err("未知 pages 操作：" + op + "（list/add/remove/reorder）");
}

// The locale and key are read up front for "get" and "set"; "list" ignores them and returns the
// overrides of all locales.
Json PluginKernel::_textOverridesReply(const Json& args) {
    const QString op = opOf(args);
    const QString locale = textAt(args, "locale");
    const QString key = textAt(args, "key");
    if (op == QLatin1String("list"))
        return BackendCore::_ok(Json{{"overrides", listTextOverrides()}});
    // Not finding an override is a normal answer, not an error: the reply is ok with "value" null
    // and "found" false. An override set to "" gives "value" "" and "found" true.
    if (op == QLatin1String("get")) {
        const std::optional<QString> value = getTextOverride(locale, key);
        return BackendCore::_ok(Json{{"locale", u8(locale)},
                                     {"key", u8(key)},
                                     {"value", value ? Json(u8(*value)) : Json(nullptr)},
                                     {"found", value.has_value()}});
    }
    // A missing "value" is stored as an empty override, while an empty locale or key is refused by
    // setTextOverride.
    if (op == QLatin1String("set"))
        return setTextOverride(locale, key, textAt(args, "value"));
    return BackendCore::_err("未知 text_overrides 操作：" + op + "（set/get/list）");
}

// Offers no operation for a single policy or for removal: clients read the whole list, and "set"
// overwrites the entry with the same id.
Json PluginKernel::_policiesReply(const Json& args) {
    const QString op = opOf(args);
    if (op == QLatin1String("list"))
        return BackendCore::_ok(Json{{"policies", listPermissionPolicies()}});
    if (op == QLatin1String("set"))
        return setPermissionPolicy(textAt(args, "id"), objectAt(args, "policy"));
    return BackendCore::_err("未知 permission_policies 操作：" + op + "（set/list）");
}

// The filters are parameters by value, kept in the coroutine's frame, because the topic handler
// that starts this task returns before the log has been read.
QCoro::Task<Json> PluginKernel::_eventsAction(std::optional<qint64> fromSeq, std::optional<QString> topic) {
    const QList<KernelEvent> events = co_await replay(fromSeq, topic);
    co_return eventsReply(events);
}

// Reads the whole log through search and replay, so the cost grows with the log and not with the
// number of hits.
QCoro::Task<Json> PluginKernel::_searchAction(QString query) {
    const QList<KernelEvent> events = co_await search(std::move(query));
    co_return eventsReply(events);
}

}  // namespace pavlune
