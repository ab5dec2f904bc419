#pragma once

#include <QString>
#include <functional>
#include <utility>

#include "harness/core/json.h"

namespace pavlune {

// The hot-path voice of one chat turn: its "stream_token" and "chat_status" events, each tagged with
// the turn's session so that overlapping turns can be told apart, and the turn's own count of
// streamed remote deltas.
class TurnStream {
public:
    using Emit = std::function<void(const QString& topic, const Json& data)>;

    TurnStream(Emit emitEvent, QString sessionId)
        : _emit(std::move(emitEvent)), _sessionId(std::move(sessionId)) {}

    // "stream_token" {"token", "thinking"?, "session_id"}.
    void token(const QString& text, bool thinking = false);
    // "chat_status" {...data, "session_id"}.
    void status(Json data);

    // One more non-empty remote content delta arrived for this turn.
    void countDelta() { ++_deltas; }
    int deltas() const { return _deltas; }

    const QString& sessionId() const { return _sessionId; }

private:
    Emit _emit;
    QString _sessionId;
    int _deltas = 0;
};

}  // namespace pavlune
