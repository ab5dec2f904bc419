#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"
#include "support/loopback_http_server.h"

namespace pavlune::test {

// One server-sent event carrying a content delta, as chat-completion servers send it.
inline QByteArray sseDelta(const QString& content) {
    const Json event = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", u8(content)}}}}})}};
    return "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
}

inline QByteArray sseStream(const QStringList& deltas) {
    QByteArray body;
    for (const QString& delta : deltas)
        body += sseDelta(delta);
    return body + "data: [DONE]\n\n";
}

// A non-streamed chat-completion body.
inline QByteArray completionBody(const QString& content) {
    const Json body = {
        {"choices",
         Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", u8(content)}}}}})}};
    return QByteArray::fromStdString(body.dump());
}

// A streamed chat-completion answer: one event per delta, sent in pieces with chunked encoding.
inline HttpAnswer streamedAnswer(const QStringList& deltas) {
    HttpAnswer answer;
    answer.contentType = "text/event-stream";
    answer.chunked = true;
    for (const QString& delta : deltas)
        answer.pieces << sseDelta(delta);
    answer.pieces << "data: [DONE]\n\n";
    return answer;
}

}  // namespace pavlune::test
