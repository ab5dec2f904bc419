#pragma once

#include <functional>
#include <memory>

#include "harness/chat/chat_turn.h"
#include "harness/core/signal_wait.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/super_agent/super_agent.h"
#include "support/backend_fixture.h"
#include "support/scripted_openai_server.h"

namespace pavlune::test {

// A chat turn that answers only when the test lets it: the worker stays in its step meanwhile.
class HeldChat {
public:
    QCoro::Task<Json> answer(Json payload) {
        prompts << textAt(payload, "text");
        ++waiting;
        co_await signalWithin(&_gate, &pavlune::detail::Settled::done);
        --waiting;
        co_return Json{{"ok", true}, {"reply", u8(reply)}, {"engine", "held"}};
    }
    // Answers every call that waits with `text`.
    void release(const QString& text) {
        reply = text;
        emit _gate.done();
    }

    QStringList prompts;
    int waiting = 0;
    QString reply;

private:
    pavlune::detail::Settled _gate;
};

// A coordinator of the test's own over a fresh data folder, reached directly. Its chat callback goes
// to `chat` (by default the backend's real chat turn pointed at the scripted server `ai`), its log to
// the backend's booted kernel.
class SuperAgentFixture : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        backend->chatTurn().setSystemBlocks({});
        run(backend->_ensureKernel());
        chat = [this](Json payload) { return backend->_chat(ai.withAddress(std::move(payload))); };
    }

    void TearDown() override {
        agent.reset();
        BackendFixture::TearDown();
    }

    // Writes the configuration and the ticket records the next coordinator loads.
    void seed(const Json& config, const Json& tickets = Json::array()) {
        store->writeJsonNow("super_config.json", config);
        store->writeJsonNow("super_tickets.json", tickets);
    }

    // A new coordinator over the same data folder, as after a restart; the old one is destroyed.
    SuperAgent& restart() {
        agent.reset();
        agent = std::make_unique<SuperAgent>([this](Json payload) { return chat(std::move(payload)); },
                                             backend->kernel(), *store);
        return *agent;
    }

    Json act(const QString& action, const Json& args = Json::object()) {
        if (!agent)
            restart();
        return run(agent->handle(action, args), std::chrono::seconds(30));
    }

    Json ticketOf(const QString& id) { return act("ticket", {{"id", u8(id)}})["ticket"]; }

    // Waits until no worker runs and every started run has logged its end. The log's appends are
    // written on the pool, so the file is read only once it holds every event logged so far.
    bool idle(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return spinUntil(
            [this] {
                const Json events = store->readRecordsNow("super_events");
                if (Json(events.size()) != act("describe")["events"])
                    return false;
                qsizetype open = 0;
                for (const Json& event : events) {
                    open += event["topic"] == "super.worker.start";
                    open -= event["topic"] == "super.worker.end";
                }
                return agent->runningCount() == 0 && open == 0;
            },
            limit);
    }

    // The topics of the coordinator's newest events, oldest first.
    QStringList topics() {
        QStringList all;
        const Json reply = act("events");
        for (const Json& event : reply["events"])
            all.prepend(textAt(event, "topic"));
        return all;
    }

    // Routes chat calls to the test's held chat instead of the backend.
    void holdChat() {
        chat = [this](Json payload) { return held.answer(std::move(payload)); };
    }

    // A stored ticket record in `status`, as a restored one would be.
    static Json storedTicket(const QString& id, const QString& status, const Json& extra = Json::object()) {
        Json record = {{"id", u8(id)},
                       {"goal", "stored goal"},
                       {"source", "manual"},
                       {"thread", u8("direct-" + id)},
                       {"priority", 5},
                       {"status", u8(status)},
                       {"mandate", {{"scope", "s"}, {"max_steps", 3}, {"deadline_seconds", 180}, {"allowed_tools", {"chat"}}}},
                       {"created_at", "2026-01-01T00:00:00.000"},
                       {"updated_at", "2026-01-01T00:00:00.000"},
                       {"history", {"[快捷建任务·manual] stored goal"}},
                       {"worker_session", u8("worker-" + id)}};
        for (const auto& [key, value] : extra.items())
            record[key] = value;
        return record;
    }

    ScriptedOpenAiServer ai;
    HeldChat held;
    std::function<QCoro::Task<Json>(Json)> chat;
    std::unique_ptr<SuperAgent> agent;
};

}  // namespace pavlune::test
