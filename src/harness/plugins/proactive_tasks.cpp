/*
 * Keeps the collection of proactive rules and answers actions on it through a table filled by the
 * constructor. Handlers wrapped by withRules first read the whole collection and then pass it,
 * with the payload, to the member that does the work; "add" skips that read. Rules are found in
 * the array just read, while changes go to the store by id, so a rule that vanished in between
 * shows up as a failed update.
 */
#include "harness/plugins/proactive_tasks.h"

#include <functional>

#include "harness/plugins/proactive_rule.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {
// The result points into `rules` and is valid only while that array lives unchanged. With
// duplicates the earliest one wins; null means no match.
const Json* firstRule(const Json& rules, const std::function<bool(const Json&)>& match) {
    for (const Json& rule : rules) {
        if (match(rule))
            return &rule;
    }
    return nullptr;
}

const Json* ruleNamed(const Json& rules, const QString& name) {
    // An empty optional equals no string, so a rule with neither name nor title is not found even
    // by an empty `name`.
    return firstRule(rules, [&](const Json& rule) { return ProactiveRule::lookupName(rule) == name; });
}

const Json* ruleWithId(const Json& rules, qint64 id) {
    return firstRule(rules, [&](const Json& rule) { return BackendCore::_idOf(rule) == id; });
}
}  // namespace

ProactiveTasks::ProactiveTasks(HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知 proactive_task 动作："), QStringLiteral("list")) {
    _fillActions();
}

void ProactiveTasks::_fillActions() {
    // Every action but "add" works on the rules as stored now.
    const auto withRules = [this](auto run) {
        // `run` is copied because withRules' argument is gone once the table is filled. The
        // coroutine reads its captures after the wait, so the handler stored in the table must
        // outlive the running task.
        return [this, run](Json payload) -> QCoro::Task<Json> {
            Json rules = co_await _store.readRecords(ProactiveRule::kCollection);
            co_return co_await run(std::move(rules), std::move(payload));
        };
    };
    _actions.on("list", withRules([](Json rules, Json) -> QCoro::Task<Json> { co_return _list(rules); }))
        .on("add", [this](Json payload) { return _add(std::move(payload)); })
        .on("set_rule", withRules([this](Json rules, Json payload) {
                // The array is moved into _setRule's own coroutine frame, which keeps the pointer
                // from ruleNamed valid across the update's wait.
                return _setRule(std::move(rules), std::move(payload));
            }))
        .on("toggle",
            withRules([this](Json rules, Json payload) { return _toggle(std::move(rules), _idOf(payload)); }))
        .on("delete", withRules([this](Json rules, Json payload) {
                return _delete(std::move(rules), std::move(payload));
            }));
}

QCoro::Task<Json> ProactiveTasks::_proactiveTask(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

Json ProactiveTasks::_list(const Json& rules) {
    Json views = Json::array();
    for (const Json& rule : rules)
        views.push_back(ProactiveRule::view(rule));
    return _ok({{"rules", std::move(views)},
                {"timers", Json::array()},
                {"scheduler", "in-app"},
                {"note", "规则由 App 内调度器在进程存活期间按 HH:mm 触发执行"}});
}

QCoro::Task<Json> ProactiveTasks::_add(Json payload) const {
    // "name" stands in only when "title" is absent; the result is trimmed, so a title of spaces is
    // refused as empty.
    const QString title = textAt(payload, "title", textAt(payload, "name")).trimmed();
    if (title.isEmpty())
        co_return _err(QStringLiteral("规则标题为空"));
    const std::optional<Json> refusal = _lengthRefusal(QStringLiteral("规则标题"), title);
    if (refusal)
        co_return *refusal;
    const Json rule = ProactiveRule::created(title);
    const qint64 id = co_await _store.insert(ProactiveRule::kCollection, rule);
    co_return _ok({{"id", id}});
}

QCoro::Task<Json> ProactiveTasks::_setRule(Json rules, Json payload) const {
    const QString name = textAt(payload, "name");
    const Json* rule = ruleNamed(rules, name);
    if (!rule)
        co_return _err(QStringLiteral("规则不存在：") + name);
    // Only JSON true switches the rule on. A missing "enabled", 1 or "true" all switch it off.
    const Json patch = {{"enabled", valueAt(payload, "enabled") == true}};
    // A rule whose id cannot be addressed is not switched, and must not be reported as switched.
    if (!co_await _store.update(ProactiveRule::kCollection, _idOf(*rule), patch))
        co_return _err(QStringLiteral("规则不存在：") + name);
    co_return _ok();
}

QCoro::Task<Json> ProactiveTasks::_toggle(Json rules, qint64 id) const {
    const Json* rule = ruleWithId(rules, id);
    if (!rule)
        co_return _err(QStringLiteral("规则不存在"));
    // The new value is always a truth value: a fresh rule's 1 becomes false, and the next toggle
    // makes it true.
    const Json patch = {{"enabled", !ProactiveRule::isEnabled(*rule)}};
    if (!co_await _store.update(ProactiveRule::kCollection, id, patch))
        co_return _err(QStringLiteral("规则不存在"));
    co_return _ok();
}

QCoro::Task<Json> ProactiveTasks::_delete(Json rules, Json payload) const {
    qint64 id = _idOf(payload);
    const QString name = textAt(payload, "name");
    // An id in the payload wins over the name. The name is looked up only when the id is 0, and an
    // unmatched name leaves it at 0, so the answer then depends on what the store reports for id
    // 0.
    if (id == 0 && !name.isEmpty()) {
        const Json* rule = ruleNamed(rules, name);
        id = rule ? _idOf(*rule) : 0;
    }
    const bool removed = co_await _store.remove(id);
    co_return Json{{"ok", removed}};
}

}  // namespace pavlune
