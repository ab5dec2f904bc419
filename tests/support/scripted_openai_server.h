#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"
#include "support/loopback_http_server.h"

namespace pavlune::test {

// An OpenAI-compatible chat-completions server on 127.0.0.1 that plays a script: each request takes
// the next answer, and the last one repeats. Answers are exact texts, streamed as server-sent events
// or sent as one body, or failures with any status. Every request is kept, so a test reads back the
// prompts the client sent.
class ScriptedOpenAiServer {
public:
    // The content `text`, streamed as one delta per character group (what servers do).
    static HttpAnswer streamedText(const QString& text);
    // The content `text` as one non-streamed body.
    static HttpAnswer wholeText(const QString& text);
    // A failed request: `status` with `body`.
    static HttpAnswer failure(int status, const QByteArray& body = "upstream failed");

    ScriptedOpenAiServer() = default;
    // The texts in order, each streamed.
    explicit ScriptedOpenAiServer(const QStringList& texts) { script(texts); }

    void script(const QStringList& texts);
    void respond(HttpAnswer answer) { _server.respond(std::move(answer)); }

    // "http://127.0.0.1:<port>/v1".
    QString apiBase() const { return _server.url(QStringLiteral("/v1")); }
    // `payload` with this server's address, a key and a model name, as a chat turn's remote engine
    // reads them.
    Json withAddress(Json payload) const;

    const QList<HttpRequest>& requests() const { return _server.requests(); }
    // The content of the last message of each request, in arrival order.
    QStringList userTexts() const;

private:
    LoopbackHttpServer _server;
};

}  // namespace pavlune::test
