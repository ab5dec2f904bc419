/*
 * Sends a page's control requests and turns each outcome, an envelope or an exception, into a
 * PageReply, or into nothing once the page has closed. sendNewest goes through send, so a reply
 * passes the lifeline check first and the ticket check second.
 */
#include "ui/page_host/page_controller.h"

#include "harness/core/error_text.h"

namespace pavlune {

PageRequest requestThrough(BackendClient& client) {
    return [client = &client](QString topic, Json payload) {
        return client->sendControl(std::move(topic), std::move(payload));
    };
}

PageController::PageController(PageRequest request, QObject* parent)
    : QObject(parent), _request(std::move(request)) {}

// A second call does nothing, so shownChanged is emitted once. The flag and the lifeline are both
// down before the signal, so its slots already see a closed page.
void PageController::close() {
    if (!_shown)
        return;
    _shown = false;
    _lifeline.end();
    emit shownChanged();
}

QCoro::Task<std::optional<PageReply>> PageController::send(QString topic, Json payload) {
    // Only locals from here on: the controller may be gone when the reply comes.
    const Lifeline::Watch watch = _lifeline.watch();
    const PageRequest request = _request;
    std::optional<PageReply> reply;
    try {
        BridgeEnvelope envelope = co_await request(std::move(topic), std::move(payload));
        reply = PageReply::replied(std::move(envelope.payload));
    } catch (...) {
        reply = PageReply::failed(currentErrorText());
    }
    // Checked after the catch, so a failure that arrives late is dropped like a late reply.
    if (!watch.alive())
        co_return std::nullopt;
    co_return reply;
}

QCoro::Task<std::optional<PageReply>> PageController::sendNewest(NewestReply::Ticket ticket, QString topic,
                                                                 Json payload) {
    std::optional<PageReply> reply = co_await send(std::move(topic), std::move(payload));
    if (!ticket.current())
        co_return std::nullopt;
    co_return reply;
}

}  // namespace pavlune
