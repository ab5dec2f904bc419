/*
 * Turns a backend client into the request function that pages call, and turns a caught failure
 * into text to show.
 */
#include "ui/persona/page_request.h"

#include "bridge/backend_client.h"

namespace pavlune {

namespace {

QCoro::Task<Json> sendThrough(QPointer<BackendClient> client, QString topic, Json payload) {
    // Thrown inside the coroutine, so the caller meets it when awaiting the task, like any failed
    // send.
    if (!client)
        throw BackendNotConnected();
    BridgeEnvelope reply = co_await client->sendControl(topic, std::move(payload));
    co_return std::move(reply.payload);
}

}  // namespace

PageRequest requestThrough(QPointer<BackendClient> client) {
    return [client](QString topic, Json payload) {
        return sendThrough(client, std::move(topic), std::move(payload));
    };
}

BadState::BadState(const QString& message)
    : std::runtime_error((QStringLiteral("Bad state: ") + message).toStdString()) {}

QString failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        const QString text = QString::fromUtf8(failure.what());
        // An empty message falls through to the generic text, as do exceptions not derived from
        // std::exception.
        if (!text.isEmpty())
            return text;
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}

}  // namespace pavlune
