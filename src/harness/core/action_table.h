#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <functional>
#include <initializer_list>

#include "harness/core/json.h"

namespace pavlune {

// The operations of one topic by the name in the payload's "action". Every topic that switches on
// "action" keeps one of these, so the lookup, the default action and the unknown-action reply are
// written once.
class ActionTable {
public:
    using Handler = std::function<QCoro::Task<Json>(Json payload)>;

    // `unknownText` starts the reply to an action without a handler; the action's name follows it,
    // or `emptyName` when the action is empty. `defaultAction` is used when the payload has none.
    explicit ActionTable(QString unknownText, QString defaultAction = {}, QString emptyName = {});

    // Installs `handler` under each of `actions`, replacing earlier ones.
    ActionTable& on(std::initializer_list<const char*> actions, Handler handler);
    ActionTable& on(const char* action, Handler handler) { return on({action}, std::move(handler)); }

    // The payload's action, or the default when it names none.
    QString actionOf(const Json& payload) const;
    bool handles(const QString& action) const { return _handlers.contains(action); }
    // {"ok": false, "error": the unknown-action text for `action`}.
    Json unknown(const QString& action) const;

    // Runs the handler of the payload's action, or answers the unknown-action reply.
    QCoro::Task<Json> dispatch(Json payload) const;
    // Runs the handler of `action`, which must be one the table handles.
    QCoro::Task<Json> run(QString action, Json payload) const;

private:
    QString _unknownText;
    QString _defaultAction;
    QString _emptyName;
    QHash<QString, Handler> _handlers;
};

// A finished task holding `reply`, for handlers whose answer is ready at once. Handlers built on it
// are plain lambdas, not coroutines.
QCoro::Task<Json> replyNow(Json reply);

// The control topics of the bridge by name. Each subsystem installs its own topics here; the
// backend only looks them up.
class TopicTable {
public:
    using Handler = ActionTable::Handler;

    void add(const QString& topic, Handler handler) { _handlers.insert(topic, std::move(handler)); }
    // An action table answers the whole topic; the table must live as long as this one.
    void add(const QString& topic, const ActionTable& actions);
    const Handler* find(const QString& topic) const;

private:
    QHash<QString, Handler> _handlers;
};

}  // namespace pavlune
