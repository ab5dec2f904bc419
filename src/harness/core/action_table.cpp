/*
 * Maps action names to handlers within a topic, and topic names to handlers one level up. A
 * payload enters through dispatch, which picks the action, answers unknown names itself and passes
 * the rest to run. A whole ActionTable can be entered in a TopicTable as one handler, which links
 * the two levels.
 */
#include "harness/core/action_table.h"

#include "harness/core/backend_core.h"

namespace pavlune {

ActionTable::ActionTable(QString unknownText, QString defaultAction, QString emptyName)
    : _unknownText(std::move(unknownText)),
      _defaultAction(std::move(defaultAction)),
      _emptyName(std::move(emptyName)) {}

ActionTable& ActionTable::on(std::initializer_list<const char*> actions, Handler handler) {
    for (const char* action : actions)
        _handlers.insert(QString::fromUtf8(action), handler);
    return *this;
}

QString ActionTable::actionOf(const Json& payload) const {
    return BackendCore::_action(payload, _defaultAction);
}

Json ActionTable::unknown(const QString& action) const {
    return BackendCore::_err(_unknownText + (action.isEmpty() ? _emptyName : action));
}

QCoro::Task<Json> ActionTable::dispatch(Json payload) const {
    const QString action = actionOf(payload);
    if (!handles(action))
        co_return unknown(action);
    co_return co_await run(action, std::move(payload));
}

// An unknown action would yield an empty function here, and calling that throws, hence the handles
// check in dispatch. The handler is a copy that is gone once this returns, perhaps before its task
// has finished, so a handler must not be a coroutine lambda that uses its captures after a wait.
QCoro::Task<Json> ActionTable::run(QString action, Json payload) const {
    return _handlers.value(action)(std::move(payload));
}

QCoro::Task<Json> replyNow(Json reply) {
    co_return reply;
}

void TopicTable::add(const QString& topic, const ActionTable& actions) {
    add(topic, [&actions](Json payload) { return actions.dispatch(std::move(payload)); });
}

// The pointer leads into the table's own storage, so it should not be kept across a later add.
const TopicTable::Handler* TopicTable::find(const QString& topic) const {
    const auto handler = _handlers.constFind(topic);
    return handler == _handlers.constEnd() ? nullptr : &*handler;
}

}  // namespace pavlune
