#pragma once

#include <memory>

#include "harness/backend/embedded_backend.h"
#include "harness/chat/chat_turn.h"
#include "support/sse.h"
#include "harness/store/harness_store.h"
#include "support/backend_fixture.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

namespace pavlune::test {

// A backend over a fresh data folder whose hot-path events are recorded as they are emitted. The
// engines are tested on the base system text alone: the background blocks have tests of their own.
class ChatFixture : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        backend->chatTurn().setSystemBlocks({});
        QObject::connect(backend.get(), &EmbeddedBackend::hotPathEvent, [this](const Json& event) {
            events.push_back(event);
            turnsAtEvent.push_back(store->readRecordsNow("turns").size());
        });
    }

    Json chat(const Json& payload) { return run(backend->_chat(payload)); }

    // The events of one topic, in emission order.
    Json eventsOf(const std::string& topic) const {
        Json picked = Json::array();
        for (const Json& e : events) {
            if (e["topic"] == topic)
                picked.push_back(e);
        }
        return picked;
    }

    // The tokens of the "stream_token" events, in order.
    QStringList tokens() const {
        QStringList all;
        for (const Json& e : eventsOf("stream_token"))
            all << qs(e["token"]);
        return all;
    }

    // Remote settings that point at the loopback server.
    Json remotePayload(const QString& text) const {
        return {{"text", u8(text)},
                {"api_base", u8(server.url("/v1"))},
                {"api_key", "sk-1"},
                {"model", "m1"},
                {"system", "S"}};
    }

    Json requestBody(int i) const { return Json::parse(server.requests().at(i).body.toStdString()); }

    static LoopbackHttpServer::Response streamed(const QStringList& deltas) { return streamedAnswer(deltas); }

    LoopbackHttpServer server;
    Json events = Json::array();
    std::vector<size_t> turnsAtEvent;
};

}  // namespace pavlune::test
