#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"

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

}  // namespace pavlune::test
