#pragma once

#include <QStringList>
#include <functional>
#include <stdexcept>

#include "harness/core/async.h"
#include "harness/core/json.h"
#include "harness/core/signal_wait.h"
#include "ui/page_host/page_controller.h"

namespace pavlune::test {

// The backend as a page sees it, scripted by the test: every request is recorded as "topic
// payload", answered by `answer` (which may throw, as the bridge does), and held back while `hold`
// is set until `release()`.
class ScriptedRequests {
public:
    using Answer = std::function<Json(const QString& topic, const Json& payload)>;

    explicit ScriptedRequests(Answer answer = {}) : answer(std::move(answer)) {}

    PageRequest request() {
        return [this](QString topic, Json payload) { return _reply(this, std::move(topic), std::move(payload)); };
    }

    void release() {
        hold = false;
        emit _gate.done();
    }

    Answer answer;
    QStringList calls;
    bool hold = false;
    int waiting = 0;

private:
    static QCoro::Task<BridgeEnvelope> _reply(ScriptedRequests* self, QString topic, Json payload) {
        self->calls.append(topic + " " + QString::fromStdString(payload.dump()));
        if (self->hold) {
            ++self->waiting;
            co_await signalWithin(&self->_gate, &pavlune::detail::Settled::done);
            --self->waiting;
        }
        Json reply = self->answer ? self->answer(topic, payload) : Json{{"ok", true}};
        co_return BridgeEnvelope::control(topic, std::move(reply), QStringLiteral("scripted"));
    }

    pavlune::detail::Settled _gate;
};

// The action of a request payload.
inline std::string actionOf(const Json& payload) {
    return payload.value("action", std::string());
}

}  // namespace pavlune::test
