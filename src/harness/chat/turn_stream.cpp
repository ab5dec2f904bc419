/*
 * Stamps the session id on last, so a "session_id" already in a status object is overwritten, then
 * hands the payload to the emitter.
 */
#include "harness/chat/turn_stream.h"

namespace pavlune {

void TurnStream::token(const QString& text, bool thinking) {
    Json data = {{"token", u8(text)}};
    if (thinking)
        data["thinking"] = true;
    data["session_id"] = u8(_sessionId);
    _emit(QStringLiteral("stream_token"), data);
}

void TurnStream::status(Json data) {
    data["session_id"] = u8(_sessionId);
    _emit(QStringLiteral("chat_status"), data);
}

}  // namespace pavlune
