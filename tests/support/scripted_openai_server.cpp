/*
 * Builds chat-completion answers and queues them on a loopback server, then reads the prompts back
 * out of the requests that server kept. A payload passed through withAddress points the client
 * here.
 */
#include "support/scripted_openai_server.h"

#include "support/sse.h"

namespace pavlune::test {

HttpAnswer ScriptedOpenAiServer::streamedText(const QString& text) {
    // Pieces of a few characters, so the client joins deltas that arrive in separate reads.
    QStringList deltas;
    // Ten characters become pieces of 4, 4 and 2; an empty text gives no delta, only the closing
    // event.
    for (qsizetype at = 0; at < text.size(); at += 4)
        deltas << text.mid(at, 4);
    return streamedAnswer(deltas);
}

HttpAnswer ScriptedOpenAiServer::wholeText(const QString& text) {
    return HttpAnswer::typed(completionBody(text), "application/json");
}

HttpAnswer ScriptedOpenAiServer::failure(int status, const QByteArray& body) {
    return HttpAnswer::typed(body, "text/plain", status);
}

void ScriptedOpenAiServer::script(const QStringList& texts) {
    for (const QString& text : texts)
        respond(streamedText(text));
}

Json ScriptedOpenAiServer::withAddress(Json payload) const {
    payload["api_base"] = u8(apiBase());
    payload["api_key"] = "sk-scripted";
    payload["model"] = "scripted";
    return payload;
}

QStringList ScriptedOpenAiServer::userTexts() const {
    QStringList texts;
    for (const HttpRequest& request : _server.requests()) {
        const Json body = parseJsonOrDiscarded(request.body);
        const Json messages = body.is_object() ? body.value("messages", Json::array()) : Json::array();
        // A body without messages adds an empty string, so entry i still belongs to request i.
        texts << (messages.empty() ? QString() : textAt(messages.back(), "content"));
    }
    return texts;
}

}  // namespace pavlune::test
