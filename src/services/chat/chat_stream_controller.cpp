/*
 * Receives the backend's hot-path envelopes for two uses: text tokens are gathered into messages
 * of bounded length and number, and audio bytes are queued as chunks. Each controller registers
 * with the client in init(), and its handler drops envelopes of other topics before passing the
 * payload on. Views follow the state through the changed signals.
 */
#include "services/chat/chat_stream_controller.h"

#include "bridge/backend_client.h"

namespace pavlune {

ChatStreamController::ChatStreamController(BackendClient& client, QObject* parent)
    : QObject(parent), _client(client) {}

void ChatStreamController::init() {
    _client.onHotPath(this, [this](const BridgeEnvelope& envelope) { _onEnvelope(envelope); });
}

void ChatStreamController::_onEnvelope(const BridgeEnvelope& envelope) {
    if (envelope.channel != BridgeChannel::hotPath || envelope.topic != QLatin1String("stream_token"))
        return;
    const Json token = valueAt(envelope.payload, "token");
    if (token.is_string())
        appendToken(qs(token.get<std::string>()), textAt(envelope.payload, "session_id"));
}

void ChatStreamController::appendToken(const QString& token, const QString& sessionId) {
    if (token.isEmpty())
        return;
    // The last message grows only for the same session and while the whole token fits, so tokens
    // alternating between two sessions start a new message at each switch.
    const bool fits = _hasCurrent && _messages.back().sessionId == sessionId &&
                      _messages.back().text.size() + token.size() <= kMaxMessageUnits;
    const int before = count();
    if (!fits) {
        _messages.push_back({sessionId, {}, true});
        _hasCurrent = true;
        if (_messages.size() > kMaxMessages)
            _messages.pop_front();
    }
    // The cut matters only for a token longer than a whole message: it gets its own message and
    // loses the excess.
    _messages.back().text += token.left(kMaxMessageUnits);
    emit changed();
    if (count() != before)
        emit countChanged();
}

void ChatStreamController::dispose() {
    // The messages stay; the next token starts a new one.
    _hasCurrent = false;
}

AudioStreamController::AudioStreamController(BackendClient& client, QObject* parent)
    : QObject(parent), _client(client) {}

void AudioStreamController::init() {
    _client.onHotPath(this, [this](const BridgeEnvelope& envelope) {
        if (envelope.channel != BridgeChannel::hotPath || envelope.topic != QLatin1String("stream_audio"))
            return;
        const Json& payload = envelope.payload;
        if (payload.is_binary()) {
            const auto& bytes = payload.get_binary();
            enqueuePcm(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        } else if (payload.is_array()) {
            QByteArray chunk;
            for (const Json& value : payload) {
                // One element that is no integer discards the whole chunk, since nothing is queued
                // before the loop ends.
                if (!value.is_number_integer())
                    return;
                // Only the low eight bits remain, so 255 and -1 give the same byte.
                chunk.append(static_cast<char>(value.get<int>()));
            }
            enqueuePcm(chunk);
        }
    });
}

void AudioStreamController::enqueuePcm(const QByteArray& chunk) {
    if (chunk.isEmpty())
        return;
    _queue.push_back(chunk);
    emit changed();
    // Tested after the signal, because a connected slot may have changed the queue meanwhile.
    if (!_playing && !_queue.empty())
        playNext();
}

// Takes one chunk off the queue; `_playing` stays true afterwards only if more chunks wait.
void AudioStreamController::playNext() {
    if (!_queue.empty()) {
        _playing = true;
        emit changed();
        _queue.pop_front();
        if (_queue.empty())
            _playing = false;
    } else {
        _playing = false;
    }
    emit changed();
}

void AudioStreamController::dispose() {
    _queue.clear();
}

}  // namespace pavlune
