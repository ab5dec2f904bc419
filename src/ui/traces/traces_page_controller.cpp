/*
 * Fetches the work traces from the backend and tells the page which of four views to show. load()
 * sends the request, fills or empties the list model, and emits changed once at the start and once
 * when the answer is in; body() derives the view from the flags, the error and the row count.
 */
#include "ui/traces/traces_page_controller.h"

namespace pavlune {

TracesPageController::TracesPageController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent) {}

QString TracesPageController::body() const {
    if (_loading)
        return QStringLiteral("loading");
    // Tested before the row count, since a failed load also empties the list and would otherwise
    // read as "empty".
    if (!_error.isEmpty())
        return QStringLiteral("error");
    return _traces.rowCount() == 0 ? QStringLiteral("empty") : QStringLiteral("list");
}

QString TracesPageController::_failureText(const PageReply& reply) {
    if (reply.raised())
        return QStringLiteral("读取工作轨迹失败：") + *reply.failure;
    // A reply that says ok but carries no list is of the wrong shape, whatever else it holds.
    return reply.ok() ? shapeText::kUnexpected : reply.errorOr(shapeText::kUnexpected);
}

QCoro::Task<> TracesPageController::load() {
    // _loading can't serve as this guard: it is true from construction, so the first load would
    // return at once.
    if (_running)
        co_return;
    _running = true;
    _loading = true;
    _error.clear();
    emit changed();
    Json payload = Json::object();
    payload["action"] = "traces";
    const std::optional<PageReply> reply = co_await send(QStringLiteral("distill"), std::move(payload));
    if (!reply)
        co_return;
    _running = false;
    const std::optional<Json> list = reply->ok() ? reply->listAt("data") : std::nullopt;
    if (list) {
        _traces.reset(*list);
    } else {
        _traces.clear();
        _error = _failureText(*reply);
    }
    _loading = false;
    emit changed();
}

}  // namespace pavlune
