/*
 * Puts one question to the ticked models and holds the answer for the view. `sendNow` checks the
 * input, clears the old result and hands `_request` to `_actions`, which also backs `busy()`.
 * Replies and failures alike end up in `_result` as JSON of one shape, and `result()` turns that
 * into what the view reads. `changed` announces registry changes as well as local ones.
 */
#include "ui/group_chat/group_chat_controller.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("model_group");

// Walks `entries` rather than the set, which has no order of its own, and so drops ticked ids that
// are no longer in the registry.
QList<ModelEntry> tickedEntries(const QList<ModelEntry>& entries, const QSet<QString>& ticked) {
    QList<ModelEntry> chosen;
    for (const ModelEntry& entry : entries)
        if (ticked.contains(entry.id))
            chosen << entry;
    return chosen;
}

}  // namespace

Json groupChatPayload(const QString& question, const QList<ModelEntry>& entries, const QSet<QString>& ticked) {
    Json models = Json::array();
    std::optional<Json> aggregator;
    for (const ModelEntry& entry : tickedEntries(entries, ticked)) {
        // Held in a named value because the loop below goes through `items()`, which refers to the
        // object and does not keep it alive.
        const Json params = ModelRegistry::paramsOf(entry);
        Json member = Json{{"name", u8(entry.name)}};
        for (const auto& [key, value] : params.items())
            member[key] = value;
        models.push_back(std::move(member));
        if (!aggregator && entry.kind == ModelKind::cloud)
            aggregator = params;
    }
    Json payload = Json{{"text", u8(question.trimmed())}, {"models", std::move(models)}};
    if (aggregator)
        payload["aggregator"] = std::move(*aggregator);
    return payload;
}

GroupChatController::GroupChatController(ModelRegistry& registry, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent),
      _registry(&registry),
      _actions(watch(), [this] { emit changed(); }, [this](const QString& text) { _setFailure(text); }) {
    connect(&registry, &ModelRegistry::changed, this, &GroupChatController::changed);
}

QVariantList GroupChatController::models() const {
    QVariantList rows;
    // `_registry` is a QPointer and turns null when the registry is destroyed; the list is then
    // empty.
    if (!_registry)
        return rows;
    for (const ModelEntry& entry : _registry->entries())
        rows << QVariantMap{{"id", entry.id},
                            {"title", entry.displayName()},
                            {"subtitle", entry.subtitle()},
                            {"ticked", _ticked.contains(entry.id)}};
    return rows;
}

QStringList GroupChatController::tickedIds() const {
    QStringList ids = _ticked.values();
    ids.sort();
    return ids;
}

void GroupChatController::setQuestion(const QString& text) {
    if (text == _question)
        return;
    _question = text;
    emit questionChanged();
}

void GroupChatController::tick(const QString& id, bool on) {
    if (!on) {
        _ticked.remove(id);
    } else if (_ticked.size() < kMaxModels) {
        _ticked.insert(id);
    } else if (!_ticked.contains(id)) {
        // With six ticked, a seventh id gets this notice, while ticking one of the six again
        // changes nothing.
        emit toast(QStringLiteral("最多选择 6 个模型"));
    }
    // Emitted after a refused tick too, so a view that already shows it as ticked reads the real
    // state again.
    emit changed();
}

QVariantMap GroupChatController::result() const {
    if (!_result)
        return {{"shown", false}};
    const Json& r = *_result;
    if (!isTrueAt(r, "ok"))
        return {{"shown", true}, {"ok", false}, {"error", textAt(r, "error", QStringLiteral("执行失败"))}};
    QVariantList replies;
    // Replies that are not an array give an empty list, and the synthesis is still returned.
    if (const Json list = valueAt(r, "replies"); list.is_array()) {
        for (const Json& reply : list) {
            if (!reply.is_object())
                continue;
            const bool ok = isTrueAt(reply, "ok");
            replies << QVariantMap{
                {"name", textAt(reply, "name", QStringLiteral("模型"))},
                {"ok", ok},
                {"text", ok ? textAt(reply, "reply") : QStringLiteral("失败：") + textAt(reply, "error")},
                {"meta", textAt(reply, "engine") + QStringLiteral(" · ") + textAt(reply, "ms", QStringLiteral("0")) +
                             QStringLiteral("ms")}};
        }
    }
    return {{"shown", true},
            {"ok", true},
            {"synthesis", textAt(r, "synthesis")},
            {"engine", textAt(r, "synthesis_engine")},
            {"replies", replies}};
}

void GroupChatController::_setFailure(const QString& text) {
    _result = Json{{"ok", false}, {"error", u8(text)}};
    emit changed();
}

void GroupChatController::ask() {
    sendNow();
}

QCoro::Task<> GroupChatController::sendNow() {
    if (busy())
        co_return;
    const QString question = _question.trimmed();
    if (question.isEmpty()) {
        emit toast(QStringLiteral("请输入要讨论的问题"));
        co_return;
    }
    const QList<ModelEntry> entries = _registry ? _registry->entries() : QList<ModelEntry>();
    // Tested against the registry, not by the size of `_ticked`, since ticked models may have gone
    // from it.
    if (tickedEntries(entries, _ticked).isEmpty()) {
        emit toast(QStringLiteral("至少选择一个模型"));
        co_return;
    }
    _result.reset();
    // The payload is complete before the first wait, so edits to the question or the ticks during
    // the request do not affect it.
    co_await _actions.run(QString(), _requestStep(groupChatPayload(question, entries, _ticked)));
}

// Made outside the coroutine: g++ 12 destroys a closure made inside a co_await expression twice.
ActionGuard::Action GroupChatController::_requestStep(Json payload) {
    return [this, payload] { return _request(payload); };
}

QCoro::Task<> GroupChatController::_request(Json payload) {
    std::optional<PageReply> reply = co_await send(kTopic, std::move(payload));
    if (!reply)
        co_return;
    // A map is kept even when its "ok" is false, since `result()` then shows its error text.
    // Failures and replies of another type are put into that same form here.
    if (reply->raised())
        _result = Json{{"ok", false}, {"error", u8(*reply->failure)}};
    else if (reply->isMap())
        _result = std::move(reply->payload);
    else
        _result = Json{{"ok", false}, {"error", "返回格式异常"}};
}

}  // namespace pavlune
