#pragma once

#include <qcoro/qcorotimer.h>
#include <QSet>
#include <functional>

#include "harness/core/async.h"
#include "ui/page_host/page_controller.h"

namespace pavlune::test {

// A "model_store" topic answered by the test: `answer` gives the reply of a payload (or throws for
// a failed request); a payload for which `held` holds waits until it no longer does.
struct ScriptedStore {
    QList<Json> sent;
    std::function<Json(const Json&)> answer;
    std::function<bool(const Json&)> held = [](const Json&) { return false; };
    int answered = 0;

    PageRequest function() {
        return [this](QString topic, Json payload) { return reply(std::move(topic), std::move(payload)); };
    }
    QCoro::Task<BridgeEnvelope> reply(QString topic, Json payload) {
        sent << payload;
        while (held(payload))
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        ++answered;
        co_return BridgeEnvelope::control(topic, answer(payload), "1");
    }
    // The payloads sent with this action, in order.
    QList<Json> sentWith(const char* action) const {
        QList<Json> matching;
        for (const Json& payload : sent)
            if (payload.value("action", "") == action)
                matching << payload;
        return matching;
    }
};

inline std::string actionOf(const Json& payload) {
    return payload.value("action", "");
}

}  // namespace pavlune::test
