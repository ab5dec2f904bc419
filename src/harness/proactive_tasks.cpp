/*
 * Answers actions on the proactive rules by comparing the action's text in a chain of tests,
 * without a table. One coroutine reads the collection, picks the branch and waits for the helper,
 * so the payload and the rules live in its frame while the helpers work on references to them.
 * Lookups use that one reading; changes are sent to the store by rule id.
 */
#include "harness/proactive_tasks.h"

#include <functional>

#include "harness/proactive_rule.h"
#include "harness/store.h"

namespace pavlune {

namespace {
// Walks the array in stored order and hands back the address of the element itself, not a copy, so
// callers must keep the array alive and unmodified while they use it.
const Json* firstRule(const Json& rules, const std::function<bool(const Json&)>& match) {
    for (const Json& rule : rules) {
        if (match(rule))
            return &rule;
    }
    return nullptr;
}

const Json* ruleNamed(const Json& rules, const QString& name) {
    // lookupName prefers "name" to "title", so a rule called "a" with title "b" is found as "a"
    // and not as "b".
    return firstRule(rules, [&](const Json& rule) { return ProactiveRule::lookupName(rule) == name; });
}

const Json* ruleWithId(const Json& rules, qint64 id) {
    return firstRule(rules, [&](const Json& rule) { return BackendCore::_idOf(rule) == id; });
}
}  // namespace

QCoro::Task<Json> ProactiveTasks::_proactiveTask(Json payload) const {
    const QString action = _action(payload, QStringLiteral("list"));
    // Read before the action is examined, so "add" and unknown actions cost a read too.
    const Json rules = co_await _store.readRecords(ProactiveRule::kCollection);
    if (action == QLatin1String("list"))
        co_return _list(rules);
    if (action == QLatin1String("add"))
        co_return co_await _add(payload);
    if (action == QLatin1String("set_rule"))
        co_return co_await _setRule(rules, payload);
    if (action == QLatin1String("toggle"))
        co_return co_await _toggle(rules, _idOf(payload));
    if (action == QLatin1String("delete"))
        co_return co_await _delete(rules, payload);
    co_return _err(QStringLiteral("未知 proactive_task 动作：") + action);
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

QCoro::Task<Json> ProactiveTasks::_add(const Json& payload) const {
    // A present "title" is used even if it is blank, and then refused; "name" is no substitute for
    // it.
    const QString title = textAt(payload, "title", textAt(payload, "name")).trimmed();
    if (title.isEmpty())
        co_return _err(QStringLiteral("规则标题为空"));
    const Json rule = ProactiveRule::created(title);
    const qint64 id = co_await _store.insert(ProactiveRule::kCollection, rule);
    co_return _ok({{"id", id}});
}

QCoro::Task<Json> ProactiveTasks::_setRule(const Json& rules, const Json& payload) const {
    // The name is compared exactly as sent, untrimmed, whereas _add trims the title it stores.
    const QString name = textAt(payload, "name");
    const Json* rule = ruleNamed(rules, name);
    if (!rule)
        co_return _err(QStringLiteral("规则不存在：") + name);
    // The comparison yields a plain truth value whatever the payload holds, so what is stored is
    // true or false and never the caller's own value.
    const Json patch = {{"enabled", valueAt(payload, "enabled") == true}};
    // A rule whose id cannot be addressed is not switched, and must not be reported as switched.
    if (!co_await _store.update(ProactiveRule::kCollection, _idOf(*rule), patch))
        co_return _err(QStringLiteral("规则不存在：") + name);
    co_return _ok();
}

QCoro::Task<Json> ProactiveTasks::_toggle(const Json& rules, qint64 id) const {
    const Json* rule = ruleWithId(rules, id);
    if (!rule)
        co_return _err(QStringLiteral("规则不存在"));
    // Derived from the rule as read above: stored 1 or true gives false, anything else gives true.
    const Json patch = {{"enabled", !ProactiveRule::isEnabled(*rule)}};
    if (!co_await _store.update(ProactiveRule::kCollection, id, patch))
        co_return _err(QStringLiteral("规则不存在"));
    co_return _ok();
}

QCoro::Task<Json> ProactiveTasks::_delete(const Json& rules, const Json& payload) const {
    qint64 id = _idOf(payload);
    const QString name = textAt(payload, "name");
    // With id 7 and a name, 7 is removed and the name ignored. With no id and the name "a", the id
    // comes from the first rule found as "a", or stays 0 when there is none.
    if (id == 0 && !name.isEmpty()) {
        const Json* rule = ruleNamed(rules, name);
        id = rule ? _idOf(*rule) : 0;
    }
    const bool removed = co_await _store.remove(id);
    co_return Json{{"ok", removed}};
}

}  // namespace pavlune
